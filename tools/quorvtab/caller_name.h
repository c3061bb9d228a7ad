#pragma once
// A caller's name between the sysop and the table. The table holds bytes
// of the PC character set, and the tool shows them in UTF-8, a glyph per
// byte; a name the sysop types is taken back the same way, so that the
// name list shows finds its lines ("J\xc3\xbcrgen" typed is the table's
// "J\x81rgen"). Where that cannot be (a name typed that is no such UTF-8),
// or finds nothing, the bytes typed are the name.
//
// The name's bytes also have a text form that survives any file and shell,
// given in the listing's CSV and JSON as name_bytes and taken back by
// remove and show with --bytes: printable ASCII stands for itself, every
// other byte, and "%", as %XX (two hexadecimal digits), and so does a
// first character a spreadsheet would take for a formula (= + - @).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::quorvtab {

// The table names a typed name may stand for, the likelier first: its PC
// character set bytes, where each character typed has a PC glyph, and the
// bytes typed, where they differ from those.
std::vector<std::string> table_names_for(std::string_view typed);

// The name's bytes in the %XX form, and back (nothing for a text that is
// not in that form: a "%" without two hexadecimal digits after it).
std::string name_bytes_text(std::string_view name);
std::optional<std::string> name_from_bytes_text(std::string_view text);

}  // namespace quorvel::quorvtab
