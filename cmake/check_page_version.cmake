# Fails when the page's package.json, or the root package of its package-lock.json, does not
# carry the launcher's version, project(VERSION); npm keeps the lock's copy with the package's.
#
#   cmake -DVERSION=<x.y.z> -DPAGE=<app/ui folder> -P cmake/check_page_version.cmake
foreach(var VERSION PAGE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_page_version: -D${var}=... is missing")
  endif()
endforeach()

file(READ "${PAGE}/package.json" package)
file(READ "${PAGE}/package-lock.json" lock)
string(JSON package_version ERROR_VARIABLE error GET "${package}" version)
string(JSON lock_version ERROR_VARIABLE error GET "${lock}" version)
string(JSON lock_root_version ERROR_VARIABLE error GET "${lock}" packages "" version)

set(wrong "")
if(NOT package_version STREQUAL VERSION)
  list(APPEND wrong "package.json has \"${package_version}\"")
endif()
if(NOT lock_version STREQUAL VERSION)
  list(APPEND wrong "package-lock.json has \"${lock_version}\"")
endif()
if(NOT lock_root_version STREQUAL VERSION)
  list(APPEND wrong "package-lock.json's root package has \"${lock_root_version}\"")
endif()
if(wrong)
  list(JOIN wrong "; " wrong)
  message(FATAL_ERROR "The page's version is not the launcher's ${VERSION} (project(VERSION) in CMakeLists.txt): "
                      "${wrong}")
endif()
message(STATUS "The page's package.json and package-lock.json carry ${VERSION}")
