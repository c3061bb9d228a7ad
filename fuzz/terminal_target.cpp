/*
 * Puts the same bytes to three uses in turn: as one capability string, as a stream of terminal
 * input, and as a compiled terminal description. The first two run on every input, since the third
 * may refuse it and end the check there. From an accepted description, each string it yields goes
 * through the same capability check, and screen controls are then built at three sizes and their
 * output measured. Each helper returns an empty Finding when nothing is wrong, and the first one
 * that is not empty ends the run.
 */
#include <climits>

#include "fuzz/targets.h"
#include "runtime/host/linux/screen_controls.h"
#include "runtime/host/linux/terminal_database.h"
#include "runtime/host/linux/terminal_input.h"
#include "runtime/host/linux/terminal_parameters.h"

namespace quorvel::fuzz {

namespace {

using host::CapabilityBytes;
using host::longest_capability_output;

// Parameters as the screen gives them, and the extremes of 32 bits.
const std::vector<int> parameter_sets[] = {
    {}, {0, 0}, {24, 79}, {254, 254}, {INT_MAX, INT_MIN}, {-1, -1, -1, -1, -1, -1, -1, -1, -1},
};

// The bounds named in terminal_parameters.h, and nothing else.
bool is_a_bound(std::string_view bound) {
  // The match is on the whole text, so a bound worded in any other way counts as none and becomes
  // a finding.
  for (std::string_view known :
       {"a capability longer than 1024 bytes", "more than 128 bytes sent at one use",
        "more than 32 values on its stack", "a conversion wider or more precise than 32"})
    if (bound == known) return true;
  return false;
}

Finding out_of_bounds(std::string_view capability) {
  for (const std::vector<int>& parameters : parameter_sets) {
    const CapabilityBytes got = host::with_parameters(capability, parameters);
    if (got.usable() && got.bytes.size() > longest_capability_output)
      return std::to_string(got.bytes.size()) + " bytes from one use";
    // A refusal is an accepted outcome only when it carries no bytes and names a known bound.
    if (!got.usable() && (!got.bytes.empty() || !is_a_bound(got.broken_bound)))
      return "a broken bound with bytes, or no bound named: " + std::string(got.broken_bound);
  }
  return {};
}

// Every operation of the controls, on a screen of width by height, within
// what one use may send: a capability's bytes, or plain blanks and line
// feeds in their place.
Finding controls_out_of_bounds(const host::TerminalDescription& description, int width,
                               int height) {
  std::optional<host::ScreenControls> controls =
      host::ScreenControls::from_description(description, width, height);
  // A description that yields no controls is not a finding.
  if (!controls) return {};
  const std::size_t one = longest_capability_output;
  struct Use {
    std::string bytes;
    std::size_t most;
  };
  // Every operation runs while this array is filled, before the first size is compared. The limits
  // add up the uses allowed: scrolling the whole of a 25-line screen may take 26 times the bound
  // for one use, and blanking 80 columns may take 80 bytes plus one use.
  const Use uses[] = {
      {controls->move_to({1, 1}), one},
      {controls->move_to({height, width}), one},
      {controls->move_to({height / 2 + 1, width / 2 + 1}), one},
      {controls->scroll_region(1, height - 1), one},
      {controls->whole_screen_region(), one},
      {controls->scroll_up(1, height - 1), 2 * one},
      {controls->scroll_up(height, height), one + static_cast<std::size_t>(height) * one},
      {controls->blank({height, 1}, width), static_cast<std::size_t>(width) + one},
      {controls->blank({1, width}, 1), 1 + one},
      {controls->hide_cursor(), one},
      {controls->show_cursor(), one},
      {controls->plain_attributes(), one},
      {controls->cursor_query(), one},
  };
  for (const Use& use : uses)
    if (use.bytes.size() > use.most)
      return "a screen operation of " + std::to_string(use.bytes.size()) + " bytes";
  return {};
}

// The input as what a terminal sends: it falls into pieces, each of at
// least a byte and within what is left, and only the last may be the start
// of one that goes on.
Finding pieces_out_of_bounds(std::string_view bytes) {
  while (!bytes.empty()) {
    const host::InputPiece piece = host::first_input_piece(bytes);
    if (piece.length == 0 || piece.length > bytes.size())
      return "a piece of " + std::to_string(piece.length) + " bytes of " +
             std::to_string(bytes.size());
    if (piece.kind == host::InputKind::incomplete && piece.length != bytes.size())
      return "the start of a piece that is not at the end";
    if (piece.kind == host::InputKind::cursor_report &&
        (piece.position.row > 9999 || piece.position.column > 9999))
      return "a cursor report past 4 digits";
    // The length was checked above to be between 1 and what is left, so the view shrinks on each
    // pass and the loop ends.
    bytes.remove_prefix(piece.length);
  }
  return {};
}

}  // namespace

Finding terminal(Input input) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  if (Finding finding = out_of_bounds(text)) return "the input as a capability: " + *finding;
  if (Finding finding = pieces_out_of_bounds(text)) return "the input as terminal input: " + *finding;

  std::string_view why;
  const std::optional<host::TerminalDescription> description =
      host::TerminalDescription::parse(input, &why);
  if (!description) {
    if (why.empty()) return "refused without a reason";
    return {};
  }
  for (int index = 0; index < 0x8000; ++index) {
    const std::optional<std::string_view> capability = description->string(index);
    if (!capability) continue;
    // Equality fails too: a string as long as the whole input would leave no room for the byte
    // that ends it.
    if (capability->size() >= input.size()) return "a string longer than its file";
    if (capability->find('\0') != std::string_view::npos) return "a string holding its end";
    if (Finding finding = out_of_bounds(*capability))
      return "capability " + std::to_string(index) + ": " + *finding;
  }
  for (auto [width, height] : {std::pair{80, 25}, {255, 255}, {1, 2}})
    if (Finding finding = controls_out_of_bounds(*description, width, height)) return finding;
  return {};
}

}  // namespace quorvel::fuzz
