# Embedding a file's bytes in C++ source: the initializer of a char array, sixteen bytes a line.
# Reading happens at configure time, so each embedded file is also made a configure dependency:
# a change of the file configures again and rewrites the generated source.
function(tolvaren_bytes_initializer file out_var out_length)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR length "${hex_length} / 2")
  set(bytes "")
  set(offset 0)
  while(offset LESS hex_length)
    string(SUBSTRING "${hex}" ${offset} 32 line)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," line "${line}")
    string(APPEND bytes "${line}\n    ")
    math(EXPR offset "${offset} + 32")
  endwhile()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  set(${out_var} "${bytes}" PARENT_SCOPE)
  set(${out_length} "${length}" PARENT_SCOPE)
endfunction()

# Writes `out_cpp`, a source that defines `std::string_view <ns>::<function>()` over the bytes of
# `file` (a script of the shell, say), so that the text lives in its own file and not in a C++
# string literal.
function(tolvaren_text_source file ns function out_cpp)
  tolvaren_bytes_initializer("${file}" bytes length)
  file(RELATIVE_PATH shown "${CMAKE_SOURCE_DIR}" "${file}")
  file(CONFIGURE OUTPUT "${out_cpp}" @ONLY CONTENT
"// Generated from @shown@ by cmake/embed_bytes.cmake; do not edit.
#include <string_view>

namespace @ns@ {

namespace {

constexpr char text[@length@] = {
    @bytes@};

}  // namespace

std::string_view @function@() { return std::string_view(text, @length@); }

}  // namespace @ns@
")
endfunction()
