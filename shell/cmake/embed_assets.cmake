# Turns the page's production build into the embedded asset table: every file brotli-compressed
# into a byte array under its request path, and the policy hash of the page script.
# Run as: cmake -DDIST=<dist folder> -DOUT=<file.cpp> -DBROTLI=<brotli> -P embed_assets.cmake
cmake_minimum_required(VERSION 3.25)

function(base64_of_hex hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" len)
  set(result "")
  set(i 0)
  while(i LESS len)
    set(group 0)
    set(count 0)
    foreach(k RANGE 2)
      math(EXPR pos "${i} + ${k} * 2")
      set(byte 0)
      if(pos LESS len)
        string(SUBSTRING "${hex}" ${pos} 2 digits)
        math(EXPR byte "0x${digits}")
        math(EXPR count "${count} + 1")
      endif()
      math(EXPR group "(${group} << 8) | ${byte}")
    endforeach()
    foreach(k RANGE 3)
      if(k GREATER count)
        string(APPEND result "=")
      else()
        math(EXPR index "(${group} >> (18 - 6 * ${k})) & 63")
        string(SUBSTRING "${alphabet}" ${index} 1 ch)
        string(APPEND result "${ch}")
      endif()
    endforeach()
    math(EXPR i "${i} + 6")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
set(script "")
set(have_index FALSE)
foreach(f IN LISTS files)
  if(f STREQUAL "index.html")
    set(have_index TRUE)
  elseif(f MATCHES "^assets/index-[^/]+\\.js$")
    if(script)
      message(FATAL_ERROR "embed_assets: more than one page script in ${DIST}")
    endif()
    set(script "${f}")
  endif()
endforeach()
if(NOT have_index OR NOT script)
  message(FATAL_ERROR "embed_assets: ${DIST} holds no index.html or no assets/index-*.js")
endif()

get_filename_component(out_dir "${OUT}" DIRECTORY)
set(tmp "${out_dir}/embed_assets.br")
set(arrays "")
set(entries "")
set(n 0)
foreach(f IN LISTS files)
  execute_process(COMMAND "${BROTLI}" -q 11 -c "${DIST}/${f}" OUTPUT_FILE "${tmp}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "embed_assets: brotli failed on ${f}")
  endif()
  file(READ "${tmp}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n  " bytes "${bytes}")
  string(APPEND arrays "const std::uint8_t asset_${n}[] = {\n  ${bytes}\n};\n")
  string(APPEND entries "      {\"/${f}\", std::span<const std::uint8_t>(asset_${n})},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(REMOVE "${tmp}")

file(SHA256 "${DIST}/${script}" digest)
base64_of_hex("${digest}" digest64)

set(content "// Generated from the page's production build; do not edit.
#include \"shell/assets.hpp\"

namespace shell {

namespace {
${arrays}
}  // namespace

const AssetTable& embedded_assets() {
  static const AssetTable table{
    {
${entries}    },
    {{HashKind::script, \"'sha256-${digest64}'\"}},
    {{\"/index.html\", {}}},
  };
  return table;
}

}  // namespace shell
")
file(WRITE "${OUT}" "${content}")
