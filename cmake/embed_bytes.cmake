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
