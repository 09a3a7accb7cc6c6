// The small window shown instead of a message file that cannot be read
// (missing, unreadable, not a message): "Couldn’t open {file name}", the
// reason below it, and a Close button; Escape or Enter closes it too. Its
// accessibility tree is a dialog named by the heading and described by the
// reason, so someone who opened the file from a file manager learns why.
#pragma once

#include <string>

#include "runtime/ui/core/app.h"
#include "runtime/ui/core/text.h"
#include "runtime/ui/core/theme.h"

namespace mail::app {

class MessageFileErrorApp : public runtime::ui::App {
public:
    // `file`: the name as given; `reason`: why it could not be read.
    MessageFileErrorApp(const std::string& file, std::string reason);

    void update(runtime::ui::Context&) override {}
    void draw(runtime::ui::Canvas& canvas, runtime::ui::Context& ctx) override;
    bool key_pressed(runtime::ui::Context& ctx, const runtime::ui::KeyEvent& ev) override;
    void pointer_down(runtime::ui::Context& ctx, const runtime::ui::PointerEvent& ev) override;
    bool invoke_control(runtime::ui::Context& ctx, std::string_view id,
                        const runtime::ui::ControlAction& action) override;
    std::optional<runtime::ui::a11y::AccessNode> access_tree(runtime::ui::Context& ctx) override;

    const std::string& heading() const { return heading_; }

private:
    runtime::ui::Rect close_button(runtime::ui::Size window) const;
    std::string heading_;
    std::string reason_;
    runtime::ui::TextRenderer text_;
    runtime::ui::Theme theme_ = runtime::ui::Theme::dark();
};

}  // namespace mail::app
