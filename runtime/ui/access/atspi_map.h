// How runtime accessibility nodes read on the AT-SPI bus: the AT-SPI role of
// each runtime role, the state set of a node, and the actions it offers.
// Numbers are AT-SPI's (AtspiRole, AtspiStateType); no bus needed here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ui/util/a11y.h"

namespace runtime::ui::access {

namespace atspi_state {
constexpr int active = 1;
constexpr int busy = 3;
constexpr int checked = 4;
constexpr int defunct = 6;
constexpr int editable = 7;
constexpr int enabled = 8;
constexpr int expandable = 9;
constexpr int expanded = 10;
constexpr int focusable = 11;
constexpr int focused = 12;
constexpr int multi_line = 17;
constexpr int pressed = 20;
constexpr int resizable = 21;
constexpr int selectable = 22;
constexpr int selected = 23;
constexpr int sensitive = 24;
constexpr int showing = 25;
constexpr int single_line = 26;
constexpr int visible = 30;
constexpr int selectable_text = 38;
constexpr int checkable = 41;
}  // namespace atspi_state

// Two 32-bit words as AT-SPI sends them, low word first; bit n is state n.
struct StateSet {
    std::uint32_t words[2] = {0, 0};
    void set(int state, bool on = true) {
        const std::uint32_t bit = 1u << (state % 32);
        if (on) words[state / 32] |= bit;
        else words[state / 32] &= ~bit;
    }
    bool has(int state) const { return (words[state / 32] & (1u << (state % 32))) != 0; }
    bool operator==(const StateSet&) const = default;
};

// The AT-SPI role (AtspiRole number) and its name as clients show it
// ("push button", "list item"). An application node inside the window is a
// panel; a group too; a switch is a toggle button; text is "static".
std::uint32_t atspi_role(a11y::Role role);
std::string_view atspi_role_name(a11y::Role role);

// The node's states: enabled and sensitive unless disabled; visible and
// showing (every published node is on screen); focusable when it has an
// identifier or takes text; focused only while the window is active;
// selectable, checkable and expandable by role; a checked toggle or switch
// is pressed too; text with a text state is selectable, and editable, single- or
// multi-line as the state says; the window node is active while the window
// is, and resizable.
StateSet atspi_states(const a11y::AccessNode& node, bool has_children, bool window_active);

// A change of a node's text as AT-SPI reports it: at character `offset`,
// `removed` gave way to `inserted` (the common start and end are kept out).
struct TextEdit {
    long offset = 0;
    std::string removed;
    std::string inserted;
    bool operator==(const TextEdit&) const = default;
};
// Texts are UTF-8; offsets count characters. Identical texts give an empty edit.
TextEdit text_edit(std::string_view before, std::string_view after);

// The actions a node offers, in order: "activate" for a node with an
// identifier, then "focus" for a text field with one.
std::vector<std::string_view> atspi_actions(const a11y::AccessNode& node);

}  // namespace runtime::ui::access
