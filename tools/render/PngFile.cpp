/*
 * Encodes an image as 8-bit RGB through libpng into a temporary file, then moves that over the
 * target. A failure in opening, encoding, flushing or moving gives the same error and leaves the
 * move undone or failed.
 */
#include "PngFile.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace
{
// JUCE's PNG writer compresses at zlib's default effort, which costs more than a
// whole render; fast compression costs a little size.
constexpr int compressionLevel = 1;

bool writeRows (const juce::Image& picture, std::FILE* file)
{
    // Everything with a destructor lives outside libpng's error jump.
    const auto width = picture.getWidth();
    const auto height = picture.getHeight();
    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readOnly);
    // One row is reused for the whole picture, three bytes a pixel; alpha is dropped.
    std::vector<png_byte> row ((size_t) width * 3);

    auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto* info = png != nullptr ? png_create_info_struct (png) : nullptr;

    // setjmp returns 0 at first. A later libpng error jumps back here with another value, so this
    // branch cleans up after both a failed creation and a failed write; null pointers are fine for
    // the destroy call.
    if (info == nullptr || setjmp (png_jmpbuf (png)) != 0)
    {
        png_destroy_write_struct (&png, &info);
        return false;
    }

    png_init_io (png, file);
    png_set_compression_level (png, compressionLevel);
    png_set_filter (png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR (png,
                  info,
                  (png_uint_32) width,
                  (png_uint_32) height,
                  8,
                  PNG_COLOR_TYPE_RGB,
                  PNG_INTERLACE_NONE,
                  PNG_COMPRESSION_TYPE_BASE,
                  PNG_FILTER_TYPE_BASE);
    png_write_info (png, info);

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const auto colour = pixels.getPixelColour (x, y);
            // Pixel 2 fills bytes 6, 7 and 8.
            row[(size_t) x * 3] = colour.getRed();
            row[(size_t) x * 3 + 1] = colour.getGreen();
            row[(size_t) x * 3 + 2] = colour.getBlue();
        }

        png_write_row (png, row.data());
    }

    png_write_end (png, info);
    png_destroy_write_struct (&png, &info);
    return true;
}
} // namespace

bool PngFile::write (const juce::Image& picture, const juce::File& file, juce::String& error)
{
    juce::TemporaryFile temporary (file);
    bool written = false;

    // The stream lives only as long as this if statement, so the file is closed before it is moved
    // below. The flush brings out late write errors, such as a full disk, since the result of
    // fclose is dropped.
    if (std::unique_ptr<std::FILE, int (*) (std::FILE*)> stream { std::fopen (temporary.getFile().getFullPathName().toRawUTF8(), "wb"),
                                                                  std::fclose })
        written = writeRows (picture, stream.get()) && std::fflush (stream.get()) == 0;

    if (written && temporary.overwriteTargetFileWithTemporary())
        return true;

    error = "could not write " + file.getFullPathName();
    return false;
}
