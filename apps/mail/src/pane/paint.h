// Small painting helpers shared by the panes and their overlays: avatars,
// vertically centred text, sender names and recipient lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pane/pane_base.h"

namespace mail::pane {

// The display name of the sender: the name when present, else the address.
std::string sender_name(const state::MailMessage& m);
// A person's avatar: initials on a colour made from the address and `seed`.
void draw_avatar(runtime::ui::Canvas& c, const PaneEnv& env, const state::MailAddress& who, Point center,
                 double radius, std::uint32_t seed = 0);
// "Name <address>" joined by ", ".
std::string recipients_text(const std::vector<state::MailAddress>& list);
// Text drawn vertically centred on `cy`.
void text_mid(const PaneEnv& env, runtime::ui::Canvas& c, std::string_view t, double x, double cy, double size,
              int weight, runtime::ui::Color col);

}  // namespace mail::pane
