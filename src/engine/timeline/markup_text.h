#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Whether text is valid UTF-8 (no overlong forms, no surrogates).
bool is_utf8(std::string_view text);

// Whether text can be written into an XML 1.0 document: valid UTF-8 without control
// characters other than tab, line feed and carriage return (XML has no way to write them).
bool xml_can_carry(std::string_view text);

// Text for XML content and attribute values alike: & < > " ' as entities, tab, line feed and
// carriage return as character references (a parser would turn them into blanks in an attribute
// value), everything else as it is.
std::string xml_escaped(std::string_view text);

// ' name="value"' with the value escaped, for building start tags.
std::string xml_attribute(std::string_view name, std::string_view value);

// The file URI of an absolute path, every byte outside letters, digits and "-._~/" (and a drive
// letter's colon) percent-encoded: "/a b/ü.mp4" is "file:///a%20b/%C3%BC.mp4". With `windows`,
// '\\' separates: "C:\a\b.mp4" is "file:///C:/a/b.mp4" and "\\server\share\b.mp4" is
// "file://server/share/b.mp4".
std::string file_uri(std::string_view absolute_path, bool windows);

}  // namespace tarnwick
