#include "runtime/file_names.h"
#include "fuzz/targets.h"
#include "runtime/ascii_case.h"
#include "tests/fake/fake_machine.h"

namespace quorvel::fuzz {

namespace {

// Each component after "X:\" has at most 8 name characters and, behind
// its dot, at most 4 (3 behind a dot of the name's own, 4 behind one put
// in before a ninth character); none is "." or "..". Sets four_after_dot
// when a component has the longer extension.
std::optional<std::string> bad_component(std::string_view path, bool& four_after_dot) {
  std::string_view rest = path.substr(3);
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\\/");
    const std::string_view component = rest.substr(0, end);
    if (component == "." || component == "..") return "a . or .. component";
    const std::size_t dot = component.find('.');
    const std::size_t name = dot == std::string_view::npos ? component.size() : dot;
    const std::size_t extension =
        dot == std::string_view::npos ? 0 : component.size() - dot - 1;
    if (name > 8 || extension > 4) return "a component longer than 8.4";
    four_after_dot = four_after_dot || extension == 4;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

Finding canonical_path(Input input) {
  if (input.empty()) return {};
  testing::FakeMachine machine;
  const std::string name(input.begin(), input.end());
  const PathResult result = make_canonical_path(machine, name);
  if (result.error != 0) {
    if (result.error != error::bad_file_name && result.error != error::device_unavailable)
      return "error " + std::to_string(result.error);
    return {};
  }
  const std::string& path = result.path;
  // The drive is whatever the name's first byte was; DOS refuses one it
  // does not have when the file is opened.
  if (path.size() < 3 || path[1] != ':' || (path[2] != '\\' && path[2] != '/'))
    return "not a full path: " + path;
  if (path.size() > longest_full_path) return "longer than 129 characters";
  for (char c : path)
    if (is_ascii_lower(c)) return "a lower-case letter in " + path;
  bool four_after_dot = false;
  if (auto bad = bad_component(path, four_after_dot)) return *bad + " in " + path;
  // A dot that was put in is a written one the second time, and keeps 3.
  if (four_after_dot) return {};
  const PathResult again = make_canonical_path(machine, path);
  if (again.error != 0 || again.path != path)
    return "the full path " + path + " is not its own full path";
  return {};
}

}  // namespace quorvel::fuzz
