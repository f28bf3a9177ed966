// Draws the product icon: a sustain pedal in glowing violet outlines on black, framed by a
// glowing rounded square; or scales the drawn icon to one of the sizes desktops want.
// Usage: calmwick-icon-generator <output.png>
//        calmwick-icon-generator --resize <icon.png> <size> <output.png>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

namespace
{
constexpr int iconSize = 1024;
constexpr float lineWidth = 28.0f, frameWidth = 30.0f;

const juce::Colour accentViolet { 0xff8e53ff };
const juce::Colour deepViolet { 0xff5b35a4 };
const juce::Colour nearBlack { 0xff06090d };
const juce::Colour hotCore { 0xffdcc8ff };

struct Point3
{
    float x, y, z;
};

using Pixels = std::vector<float>; // interleaved RGB, 0..1

// Orthographic three-quarter view from the front right, looking down at the pedal.
constexpr float yaw = -0.7f, pitch = 0.62f;

juce::Point<float> project (Point3 p)
{
    constexpr float scale = 440.0f, originX = 610.0f, originY = 510.0f;
    const auto x = p.x * std::cos (yaw) + p.z * std::sin (yaw);
    const auto z = -p.x * std::sin (yaw) + p.z * std::cos (yaw);
    return { originX + scale * x, originY + scale * (z * std::sin (pitch) - p.y * std::cos (pitch)) };
}

juce::Path makePolygon (const std::vector<Point3>& corners)
{
    juce::Path path;
    path.startNewSubPath (project (corners.front()));
    for (size_t i = 1; i < corners.size(); ++i)
        path.lineTo (project (corners[i]));
    path.closeSubPath();
    return path;
}

// Andrew's monotone chain: the outline of an extruded convex plate is the hull of both faces.
juce::Path makeHull (std::vector<juce::Point<float>> points)
{
    std::sort (points.begin(), points.end(), [] (auto a, auto b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    const auto turn = [] (auto o, auto a, auto b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
    std::vector<juce::Point<float>> hull (2 * points.size());
    size_t count = 0;
    for (size_t i = 0; i < points.size(); ++i)
    {
        while (count >= 2 && turn (hull[count - 2], hull[count - 1], points[i]) <= 0)
            --count;
        hull[count++] = points[i];
    }
    for (size_t i = points.size() - 1, lower = count + 1; i-- > 0;)
    {
        while (count >= lower && turn (hull[count - 2], hull[count - 1], points[i]) <= 0)
            --count;
        hull[count++] = points[i];
    }
    juce::Path path;
    path.startNewSubPath (hull[0]);
    for (size_t i = 1; i + 1 < count; ++i)
        path.lineTo (hull[i]);
    path.closeSubPath();
    return path;
}

void strokeNeon (juce::Graphics& g, const juce::Path& path, float width = lineWidth)
{
    const juce::PathStrokeType stroke (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (accentViolet);
    g.strokePath (path, stroke);
    g.setColour (hotCore);
    g.strokePath (path, juce::PathStrokeType (width * 0.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Solids are lists of their visible faces, painted back to front: each face's fill hides
// whatever lies behind it before its outline is drawn.
struct Face
{
    juce::Path outline;
    juce::FillType fill;
};

using Scene = std::vector<Face>;

// Faces lit from above: tops catch the most light, sides the least.
const juce::Colour topShade { 0xff1c1034 }, frontShade { 0xff110a20 }, sideShade { 0xff0a0614 };

struct ProfilePoint
{
    float y, z;
};

// A face across the pedal's width is seen when its normal leans towards the viewer.
bool facesViewer (ProfilePoint normal) { return normal.y * std::tan (pitch) + normal.z * std::cos (yaw) > 0.0f; }

// A solid swept across the pedal's width from its side profile, traced up the back, over the top
// and down the front.
void addPrism (Scene& scene, const std::vector<ProfilePoint>& profile, float halfWidth)
{
    std::vector<Point3> rightSide;
    for (size_t i = 0; i < profile.size(); ++i)
    {
        const auto a = profile[i], b = profile[(i + 1) % profile.size()];
        const ProfilePoint normal { b.z - a.z, a.y - b.y };
        if (facesViewer (normal))
        {
            const auto shade = normal.y > 0.0f ? topShade : frontShade;
            scene.push_back (
                { makePolygon ({ { -halfWidth, a.y, a.z }, { halfWidth, a.y, a.z }, { halfWidth, b.y, b.z }, { -halfWidth, b.y, b.z } }),
                  shade });
        }
        rightSide.push_back ({ halfWidth, a.y, a.z });
    }
    scene.push_back ({ makePolygon (rightSide), sideShade });
}

constexpr float heelZ = 0.12f, pedalLength = 1.0f, hingeHeight = 0.24f, toeHeight = 0.52f, plateThickness = 0.09f;

// The foot plate: narrow at the hinge, flaring to a rounded toe, rising towards the front.
std::vector<Point3> makePaddleOutline (float drop)
{
    constexpr float backHalfWidth = 0.1f, frontHalfWidth = 0.29f;
    const auto heightAt = [&] (float z) { return hingeHeight + (toeHeight - hingeHeight) * (z - heelZ) / (pedalLength - heelZ) - drop; };
    const auto toeCentre = pedalLength - frontHalfWidth;

    std::vector<Point3> outline { { -backHalfWidth, heightAt (heelZ), heelZ } };
    for (int i = 0; i <= 32; ++i)
    {
        const auto angle = juce::MathConstants<float>::pi * (float) i / 32.0f;
        const auto z = toeCentre + frontHalfWidth * std::sin (angle);
        outline.push_back ({ -frontHalfWidth * std::cos (angle), heightAt (z), z });
    }
    outline.push_back ({ backHalfWidth, heightAt (heelZ), heelZ });
    return outline;
}

void addPaddle (Scene& scene)
{
    std::vector<juce::Point<float>> silhouette;
    for (auto drop : { 0.0f, plateThickness })
        for (auto p : makePaddleOutline (drop))
            silhouette.push_back (project (p));
    scene.push_back ({ makeHull (silhouette), frontShade });
    // The plate is the brightest surface, lit most at the toe.
    const juce::ColourGradient plateShade (deepViolet,
                                           project ({ 0.0f, toeHeight, pedalLength }),
                                           juce::Colour (0xff1f1240),
                                           project ({ 0.0f, hingeHeight, heelZ }),
                                           false);
    scene.push_back ({ makePolygon (makePaddleOutline (0.0f)), plateShade });
}

std::vector<juce::Point<float>> projectCircleAcross (float x, float y, float z, float radius)
{
    std::vector<juce::Point<float>> points;
    for (int i = 0; i < 48; ++i)
    {
        const auto angle = juce::MathConstants<float>::twoPi * (float) i / 48.0f;
        points.push_back (project ({ x, y + radius * std::sin (angle), z + radius * std::cos (angle) }));
    }
    return points;
}

// The hinge barrel the plate pivots on; its ends show either side of the plate's heel.
void addHinge (Scene& scene)
{
    constexpr float halfLength = 0.3f, radius = 0.08f, y = hingeHeight - plateThickness * 0.5f, z = heelZ;
    auto silhouette = projectCircleAcross (-halfLength, y, z, radius);
    const auto visibleEnd = projectCircleAcross (halfLength, y, z, radius);
    silhouette.insert (silhouette.end(), visibleEnd.begin(), visibleEnd.end());
    scene.push_back ({ makeHull (silhouette), frontShade });
    scene.push_back ({ makeHull (visibleEnd), sideShade });
}

juce::Path makeFrame()
{
    juce::Path frame;
    frame.addRoundedRectangle (juce::Rectangle<float> (0, 0, iconSize, iconSize).reduced (92.0f), 190.0f);
    return frame;
}

// The body (a base plate with a wedge-shaped housing at its back), the hinge at the foot of the
// wedge and the foot plate rising from it.
Scene makePedalScene()
{
    const std::vector<ProfilePoint> bodyProfile { { -0.14f, -0.36f }, { 0.44f, -0.36f }, { 0.44f, -0.16f },
                                                  { 0.0f, 0.22f },    { 0.0f, 1.0f },    { -0.14f, 1.0f } };
    Scene scene;
    addPrism (scene, bodyProfile, 0.42f);
    addHinge (scene);
    addPaddle (scene);
    return scene;
}

// Unshaded, the faces only hide what is behind them, leaving the lines the glow spreads from.
juce::Image renderOutlines (const Scene& scene, bool shaded)
{
    juce::Image image (juce::Image::RGB, iconSize, iconSize, true);
    juce::Graphics g (image);
    strokeNeon (g, makeFrame(), frameWidth);
    for (const auto& face : scene)
    {
        g.setFillType (shaded ? face.fill : juce::FillType (juce::Colours::black));
        g.fillPath (face.outline);
        strokeNeon (g, face.outline);
    }
    return image;
}

// A soft pool of light on the floor under the pedal, squashed to lie flat.
void addFloorGlow (juce::Graphics& g)
{
    const auto centre = project ({ 0.0f, -0.14f, 0.35f });
    const auto radius = 420.0f;
    g.addTransform (juce::AffineTransform::scale (1.0f, 0.4f, centre.x, centre.y));
    g.setGradientFill (
        juce::ColourGradient (deepViolet.withAlpha (0.8f), centre, deepViolet.withAlpha (0.0f), centre.translated (radius, 0.0f), true));
    g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre));
}

juce::Image renderBackground()
{
    juce::Image image (juce::Image::RGB, iconSize, iconSize, false);
    juce::Graphics g (image);
    g.fillAll (nearBlack);
    const auto centre = juce::Point<float> (iconSize * 0.5f, iconSize * 0.55f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff150c26), centre, nearBlack, { 0.0f, 0.0f }, true));
    g.fillPath (makeFrame());
    addFloorGlow (g);
    return image;
}

Pixels readPixels (const juce::Image& image)
{
    Pixels pixels ((size_t) (iconSize * iconSize * 3));
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < iconSize; ++y)
        for (int x = 0; x < iconSize; ++x)
        {
            const auto colour = data.getPixelColour (x, y);
            auto* out = &pixels[(size_t) ((y * iconSize + x) * 3)];
            out[0] = colour.getFloatRed();
            out[1] = colour.getFloatGreen();
            out[2] = colour.getFloatBlue();
        }
    return pixels;
}

void boxBlurLine (float* first, int count, int stride, int radius, std::vector<float>& line)
{
    for (int i = 0; i < count; ++i)
        line[(size_t) i] = first[i * stride];
    const auto at = [&] (int i) { return line[(size_t) juce::jlimit (0, count - 1, i)]; };
    auto sum = 0.0f;
    for (int i = -radius; i <= radius; ++i)
        sum += at (i);
    const auto norm = 1.0f / (float) (2 * radius + 1);
    for (int i = 0; i < count; ++i)
    {
        first[i * stride] = sum * norm;
        sum += at (i + radius + 1) - at (i - radius);
    }
}

// Three box passes each way come close to a Gaussian blur.
Pixels blur (Pixels pixels, int radius)
{
    std::vector<float> line ((size_t) iconSize);
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 0; i < iconSize; ++i)
            for (int channel = 0; channel < 3; ++channel)
            {
                boxBlurLine (&pixels[(size_t) (i * iconSize * 3 + channel)], iconSize, 3, radius, line);
                boxBlurLine (&pixels[(size_t) (i * 3 + channel)], iconSize, iconSize * 3, radius, line);
            }
    return pixels;
}

// Glow takes the accent's hue whatever the colour of the line it spreads from.
constexpr float glowTint[] = { 0x8e / 255.0f, 0x53 / 255.0f, 1.0f };

float screen (float a, float b) { return 1.0f - (1.0f - a) * (1.0f - b); }

juce::Image composite (const Pixels& background, const Pixels& lines, const Pixels& nearGlow, const Pixels& wideGlow)
{
    juce::Image image (juce::Image::RGB, iconSize, iconSize, false);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < iconSize; ++y)
        for (int x = 0; x < iconSize; ++x)
        {
            const auto i = (size_t) ((y * iconSize + x) * 3);
            float rgb[3];
            for (size_t c = 0; c < 3; ++c)
                rgb[c] = screen (screen (background[i + c], lines[i + c]),
                                 juce::jmin (1.0f, glowTint[c] * (1.1f * nearGlow[i + c] + 1.0f * wideGlow[i + c])));
            data.setPixelColour (x, y, juce::Colour::fromFloatRGBA (rgb[0], rgb[1], rgb[2], 1.0f));
        }
    return image;
}

juce::Image renderIcon()
{
    const auto scene = makePedalScene();
    const auto lines = readPixels (renderOutlines (scene, false));
    return composite (readPixels (renderBackground()), readPixels (renderOutlines (scene, true)), blur (lines, 6), blur (lines, 28));
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
}

int resize (const juce::File& source, int size, const juce::File& output)
{
    const auto icon = juce::ImageFileFormat::loadFrom (source);

    if (! icon.isValid() || size < 1 || size > icon.getWidth())
    {
        std::cerr << "cannot scale " << source.getFullPathName() << " to " << size << " pixels\n";
        return 1;
    }

    if (! writePng (icon.rescaled (size, size, juce::Graphics::highResamplingQuality), output))
    {
        std::cerr << "cannot write " << output.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    const auto here = juce::File::getCurrentWorkingDirectory();

    if (argc == 5 && juce::String (argv[1]) == "--resize")
        return resize (here.getChildFile (argv[2]), juce::String (argv[3]).getIntValue(), here.getChildFile (argv[4]));

    if (argc != 2)
    {
        std::cerr << "usage: calmwick-icon-generator <output.png>\n"
                     "       calmwick-icon-generator --resize <icon.png> <size> <output.png>\n";
        return 2;
    }
    const auto file = here.getChildFile (argv[1]);
    if (! writePng (renderIcon(), file))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
