/*
 * Embeds the processor's editor in a window parented to the host's X11 window and negotiates its
 * size in both directions. A host size passes through adjustSize to the editor and then the
 * window; a change the editor makes itself reaches followEditorSize through the window's
 * childBoundsChanged and becomes a resize request to the host. sizingFromHost keeps the first path
 * from setting off the second. JUCE's messages are dispatched when the host calls onTimer with the
 * registered timer.
 */
#include "clap/ClapEditor.h"

#include <cstring>

namespace
{
// About the display's frame rate: the editor's timers and repaints keep their pace.
constexpr std::uint32_t messageLoopPeriodMs = 16;

template <typename Extension>
const Extension* hostExtension (const clap_host_t& host, const char* id)
{
    return host.get_extension != nullptr ? static_cast<const Extension*> (host.get_extension (&host, id)) : nullptr;
}
} // namespace

bool ClapEditor::canRunWith (const clap_host_t& host)
{
    // Both functions must exist because the constructor and destructor call them after checking no
    // more than the extension pointer and the ID.
    const auto* timer = hostExtension<clap_host_timer_support_t> (host, CLAP_EXT_TIMER_SUPPORT);
    return timer != nullptr && timer->register_timer != nullptr && timer->unregister_timer != nullptr;
}

ClapEditor::ClapEditor (juce::AudioProcessor& processorToUse, const clap_host_t& hostToUse) :
    host (hostToUse),
    hostGui (hostExtension<clap_host_gui_t> (hostToUse, CLAP_EXT_GUI)),
    hostTimer (hostExtension<clap_host_timer_support_t> (hostToUse, CLAP_EXT_TIMER_SUPPORT)),
    processor (processorToUse),
    editor (processorToUse.createEditorAndMakeActive())
{
    // A refused registration resets the ID, whatever the host wrote there, so isRunning is false
    // and the destructor unregisters nothing.
    if (hostTimer != nullptr && ! hostTimer->register_timer (&host, messageLoopPeriodMs, &timer))
        timer = CLAP_INVALID_ID;

    if (editor == nullptr)
        return;

    window.setOpaque (true);
    window.addAndMakeVisible (*editor);
    window.setSize (editor->getWidth(), editor->getHeight());
}

ClapEditor::~ClapEditor()
{
    if (timer != CLAP_INVALID_ID)
        hostTimer->unregister_timer (&host, timer);

    if (editor != nullptr)
    {
        // The processor forgets its active editor before the object is deleted, and the window
        // lets go of its child first too.
        processor.editorBeingDeleted (editor.get());
        window.removeChildComponent (editor.get());
        editor.reset();
    }
}

bool ClapEditor::getSize (std::uint32_t& width, std::uint32_t& height) const
{
    if (editor == nullptr)
        return false;

    width = (std::uint32_t) editor->getWidth();
    height = (std::uint32_t) editor->getHeight();
    return true;
}

bool ClapEditor::canResize() const { return editor != nullptr && editor->isResizable(); }

bool ClapEditor::getResizeHints (clap_gui_resize_hints_t& hints) const
{
    if (! canResize())
        return false;

    hints = {};
    hints.can_resize_horizontally = true;
    hints.can_resize_vertically = true;

    if (const auto* constrainer = editor->getConstrainer())
    {
        const auto ratio = constrainer->getFixedAspectRatio();

        if (ratio > 0.0)
        {
            hints.preserve_aspect_ratio = true;
            // A ratio of 1.5 becomes 1500 to 1000, which keeps three decimals in whole numbers.
            hints.aspect_ratio_width = (std::uint32_t) juce::roundToInt (ratio * 1000.0);
            hints.aspect_ratio_height = 1000;
        }
    }

    return true;
}

bool ClapEditor::adjustSize (std::uint32_t& width, std::uint32_t& height) const
{
    if (! canResize())
        return false;

    // Capped at 65536 before the cast, since 4294967295 would otherwise turn into -1.
    juce::Rectangle<int> bounds ((int) juce::jmin (width, 1u << 16), (int) juce::jmin (height, 1u << 16));

    // Only the bottom and right edges count as being dragged, so the constrainer fits the size
    // with the top left corner held.
    if (auto* constrainer = editor->getConstrainer())
        constrainer->checkBounds (bounds, editor->getBounds(), {}, false, false, true, true);

    width = (std::uint32_t) bounds.getWidth();
    height = (std::uint32_t) bounds.getHeight();
    return true;
}

// The editor takes the adjusted size even when this returns false for a size that had to be
// changed; true means the host's size was kept exactly.
bool ClapEditor::resize (std::uint32_t width, std::uint32_t height)
{
    auto adjustedWidth = width, adjustedHeight = height;

    if (! adjustSize (adjustedWidth, adjustedHeight))
        return false;

    const juce::ScopedValueSetter<bool> fromHost (sizingFromHost, true);
    editor->setSize ((int) adjustedWidth, (int) adjustedHeight);
    window.setSize (editor->getWidth(), editor->getHeight());
    return adjustedWidth == width && adjustedHeight == height;
}

bool ClapEditor::setParent (const clap_window_t& parent)
{
    if (editor == nullptr || parent.api == nullptr || std::strcmp (parent.api, CLAP_WINDOW_API_X11) != 0)
        return false;

    // Leaving the desktop first drops the native window made for an earlier parent.
    window.removeFromDesktop();
    window.addToDesktop (0, reinterpret_cast<void*> (parent.x11));
    return window.getPeer() != nullptr;
}

bool ClapEditor::show()
{
    window.setVisible (true);
    return editor != nullptr;
}

bool ClapEditor::hide()
{
    window.setVisible (false);
    return editor != nullptr;
}

void ClapEditor::onTimer (clap_id timerId)
{
    if (timerId == timer)
        messageLoop.dispatchPendingMessages();
}

void ClapEditor::Window::childBoundsChanged (juce::Component*) { editorOwner.followEditorSize(); }

void ClapEditor::followEditorSize()
{
    if (editor == nullptr || sizingFromHost)
        return;

    // The editor's own corner resizer: the host's window follows.
    window.setSize (editor->getWidth(), editor->getHeight());

    if (hostGui != nullptr && hostGui->request_resize != nullptr)
        hostGui->request_resize (&host, (std::uint32_t) editor->getWidth(), (std::uint32_t) editor->getHeight());
}
