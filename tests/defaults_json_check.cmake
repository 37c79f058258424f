# The configure-time check of TOLVAREN_DEFAULTS_JSON: the checker accepts exactly the files the
# launcher can start with, and a configuration given a file it refuses stops with the reason.
#   cmake -DCHECKER=<check_defaults> -DSOURCE=<project> -DWORK=<scratch folder>
#         -DGENERATOR=<generator> -P defaults_json_check.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

set(key "uXWxQKJMFo4IIrI1V/1tEaWK++e7f8EUXHYVV/hNyPo=")
set(short_key "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==")  # 31 bytes
set(head "\"baseUrl\": \"https://a.example\", \"channels\": [\"live\"], \"defaultChannel\": \"live\"")

# name | expected: "ok" or a part of the checker's line | document
set(cases
  "syntax|not a valid defaults.json|{${head}, \"publicKeys\": [\"${key}\"]"
  "repeated key|not a valid defaults.json|{${head}, \"publicKeys\": [\"${key}\"], \"channels\": []}"
  "no publicKeys|not a valid defaults.json|{${head}}"
  "array form|not a valid defaults.json|[\"https://a.example\", [\"live\"], \"live\", null, [\"${key}\"], {}]"
  "links null|not a valid defaults.json|{${head}, \"publicKeys\": [\"${key}\"], \"links\": null}"
  "trailing text|not a valid defaults.json|{${head}, \"publicKeys\": [\"${key}\"]} x"
  "no key|no entry of \"publicKeys\"|{${head}, \"publicKeys\": []}"
  "only bad keys|no entry of \"publicKeys\"|{${head}, \"publicKeys\": [\"${short_key}\", \"not base64\"]}"
  "one good key|ok|{${head}, \"publicKeys\": [\"${short_key}\", \" ${key}\\n\"]}")

set(failures "")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 name)
  list(GET parts 1 expected)
  list(SUBLIST parts 2 -1 doc_parts)
  list(JOIN doc_parts "|" doc)
  string(MAKE_C_IDENTIFIER "${name}" file_name)
  set(file "${WORK}/${file_name}.json")
  file(WRITE "${file}" "${doc}")
  execute_process(COMMAND "${CHECKER}" "${file}" RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
  if(expected STREQUAL "ok")
    if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT out STREQUAL "")
      list(APPEND failures "${name}: refused (${rc}): ${err}")
    endif()
  else()
    string(FIND "${err}" "${expected}" at)
    if(rc EQUAL 0 OR at EQUAL -1)
      list(APPEND failures "${name}: expected a refusal with '${expected}', got ${rc}: ${err}")
    endif()
  endif()
endforeach()

execute_process(COMMAND "${CHECKER}" "${SOURCE}/app/defaults.json" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  list(APPEND failures "the project's own defaults.json is refused: ${err}")
endif()

# A whole configuration with a file that holds no usable key must stop, naming the reason.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}/configure" -G "${GENERATOR}"
          "-DTOLVAREN_DEFAULTS_JSON=${WORK}/only_bad_keys.json"
          -DTOLVAREN_TESTS=OFF -DTOLVAREN_BENCH=OFF -DTOLVAREN_SHELL=OFF
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${err}" "TOLVAREN_DEFAULTS_JSON does not hold a usable configuration" at_head)
string(FIND "${err}" "only_bad_keys.json: no entry of \"publicKeys\"" at_reason)
if(rc EQUAL 0 OR at_head EQUAL -1 OR at_reason EQUAL -1)
  list(APPEND failures "configuring with a file without a usable key: status ${rc}\n${err}")
endif()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "defaults.json check: all cases as expected")
