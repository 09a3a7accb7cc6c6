// ComposerPanel: the composer drawn as a floating panel inside the window
// area. One layout pass places the panel when it is not placed yet, holds
// its frame inside the area, and computes every region (title bar, buttons,
// inputs, toolbar, body, link editor) in a fixed order; pointer presses,
// drawing and the accessibility tree all read those regions, searched from
// the last to the first.
//
// Placement: width = area width − 32 within 380…560, height = area height −
// 32 within 340…460; docked at the top-right corner 16 px inside the area,
// otherwise centred with the top at least 8 px below the area's top. The
// frame is then clamped: no larger than the area (yet not below 380 × 340
// while the area allows) and wholly inside it.
//
// Frame handling: a press within 8 px of the right edge resizes it (the
// bottom-right corner when also near the bottom), near the left edge the
// bottom-left corner or, more than 38 px below the top, the left edge; near
// the bottom edge the bottom edge; a press on the title bar moves the panel.
// Widths stay at least 380 and heights at least 340; the top never resizes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compose/composer_model.h"
#include "runtime/ui/core/canvas.h"
#include "runtime/ui/core/geometry.h"
#include "runtime/ui/core/input.h"
#include "runtime/ui/core/text.h"
#include "runtime/ui/core/theme.h"
#include "runtime/ui/util/a11y.h"

namespace mail::compose {

enum class ComposeHitKind {
    TitleBar = 0, Send = 1, Discard = 2, SaveDraft = 3, Attach = 4, CcBcc = 5, Dock = 6, Close = 7, Format = 8,
    To = 9, Cc = 10, Bcc = 11, Subject = 12, Body = 13, Bold = 14, Italic = 15, Underline = 16, Heading1 = 17,
    Heading2 = 18, Bullet = 19, Numbered = 20, Quote = 21, Link = 22, LinkUrl = 23, LinkAdd = 24, LinkCancel = 25,
    AttachmentChip = 26, AttachmentRemove = 27,
};

struct HitRegion {
    runtime::ui::Rect rect;
    ComposeHitKind kind;
    std::size_t index = 0;  // the attachment of a chip or its remove control
};

// A staged attachment's chip: its name and size ("plan.pdf  1.2 MB"), and
// the name of its remove control ("remove-attachment:{index}").
std::string attachment_chip_label(const state::DraftAttachment& entry);
std::string remove_attachment_control(std::size_t index);

// The panel's size from the area: width within 380…560, height within 340…460.
runtime::ui::Rect placed_frame(const runtime::ui::Rect& area, bool docked);
// The frame held inside the area (see above).
runtime::ui::Rect clamp_frame(const runtime::ui::Rect& frame, const runtime::ui::Rect& area);

class ComposerPanel {
public:
    // Places the panel when `placed` is false, clamps the frame, and rebuilds
    // the regions from the composer's state.
    void layout(Composer& composer, const runtime::ui::Rect& area);
    const std::vector<HitRegion>& regions() const { return regions_; }
    // The region of a kind in the current layout, if present (for a chip or
    // its remove control, the one of attachment `index`).
    std::optional<runtime::ui::Rect> region(ComposeHitKind kind, std::size_t index = 0) const;

    // A press: the frame rules first, then the regions from last to first.
    // Returns what the composer made of it (commands are for the caller).
    ComposerOutcome pointer_down(Composer& composer, const runtime::ui::PointerEvent& ev,
                                 const runtime::ui::TextRenderer& text);
    // Moves or resizes the frame while a drag is in progress, extends the
    // selection of the input or rich body a press started in; otherwise
    // tracks the hovered region. Returns whether anything changed.
    bool pointer_move(Composer& composer, runtime::ui::Point pos, const runtime::ui::TextRenderer& text);
    void pointer_up(Composer& composer);
    bool dragging() const { return drag_.has_value(); }

    void draw(runtime::ui::Canvas& canvas, Composer& composer, const runtime::ui::TextRenderer& text,
              const runtime::ui::Theme& theme);

    // The dialog "Compose email" with its fields and the controls whose
    // regions exist in the current layout, each with its "mail.compose:" id;
    // after the buttons, one list item per staged attachment (its chip
    // label) holding its "Remove {name}" button;
    // last, while the window shows a status text, a status node
    // ("mail.compose:status") carrying it, so a screen reader in the dialog
    // hears "Sending…" or a failure.
    runtime::ui::a11y::AccessNode access_tree(const Composer& composer, std::string_view status = {}) const;

private:
    enum class DragMode { move, right, left, bottom, bottom_right, bottom_left };
    struct Drag {
        DragMode mode;
        runtime::ui::Point start;
        runtime::ui::Rect frame;
    };
    std::vector<HitRegion> regions_;
    runtime::ui::Rect area_;
    std::optional<Drag> drag_;
    std::optional<runtime::ui::Point> hover_;
    // Which input a press started in (it takes the drag that follows).
    runtime::ui::TextInput* pressed_input_ = nullptr;
    // Whether a press the rich body used takes the drag that follows.
    bool pressed_rich_ = false;
};

}  // namespace mail::compose
