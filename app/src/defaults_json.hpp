// The built-in configuration document, compiled into the executable. Its values are the
// operator's: the content server, the channels, the key that verifies every signed document
// and the links that the page shows. Line ends are CRLF, as in the operator's file.
#pragma once

#include <string_view>

namespace launcher::detail {

inline constexpr std::string_view kDefaultsJson =
    "{\r\n"
    "  \"baseUrl\": \"https://updates.tolvaren.example\",\r\n"
    "  \"channels\": [\r\n"
    "    \"live\",\r\n"
    "    \"test\"\r\n"
    "  ],\r\n"
    "  \"defaultChannel\": \"live\",\r\n"
    "  \"initialChannels\": [\r\n"
    "    \"test\"\r\n"
    "  ],\r\n"
    "  \"publicKeys\": [\r\n"
    "    \"uXWxQKJMFo4IIrI1V/1tEaWK++e7f8EUXHYVV/hNyPo=\"\r\n"
    "  ],\r\n"
    "  \"links\": {\r\n"
    "    \"site\": \"https://tolvaren.example/\",\r\n"
    "    \"discord\": \"https://discord.example/tolvaren\"\r\n"
    "  }\r\n"
    "}\r\n";

}  // namespace launcher::detail
