# Builds and packages the FMUs.
#
# add_fmu(NAME <ModelIdentifier> UNIT <unit dir name> SOURCES <files...>)
#   - the shared library <ModelIdentifier>.so / .dll (no "lib" prefix),
#   - modelDescription.xml and documentation/index.html written by the
#     host-side generator of the unit from its variable table and notes,
#   - ${CMAKE_BINARY_DIR}/fmus/<ModelIdentifier>.fmu (zip) holding both,
#     binaries under binaries/linux64 or binaries/win64,
#   - the unit's named value references, printed by the same generator:
#     ${CMAKE_BINARY_DIR}/generated/<unit>_refs.h (namespace <unit>::refs,
#     reached by linking the INTERFACE target <ModelIdentifier>_refs) and
#     ${CMAKE_BINARY_DIR}/generated/<unit>_refs.py,
#   - an entry in the global property FMU_UNITS (<ModelIdentifier> entries)
#     with FMU_UNIT_DIR_<ModelIdentifier> = <unit>: the one list of units
#     that tests, fuzz targets and tools read.

if(WIN32)
  set(FMU_PLATFORM win64)
else()
  set(FMU_PLATFORM linux64)
endif()

# The model-description generators run on the build machine. In a native
# build they are ordinary targets; a cross build compiles them with the host
# compiler as a separate project.
macro(fmu_host_tools)
  if(CMAKE_CROSSCOMPILING)
    include(ExternalProject)
    set(FMU_HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools)
    ExternalProject_Add(fmu_host_tools
      SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools
      BINARY_DIR ${FMU_HOST_TOOLS_DIR}
      CMAKE_ARGS -DCMAKE_CXX_COMPILER=${FMU_HOST_CXX} -DCMAKE_BUILD_TYPE=Release
                 -DFMU_WERROR=${FMU_WERROR}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      BUILD_BYPRODUCTS ${FMU_HOST_TOOLS_DIR}/fmu_md_tilsen ${FMU_HOST_TOOLS_DIR}/fmu_md_bexley
                       ${FMU_HOST_TOOLS_DIR}/fmu_md_harlow)
  else()
    add_subdirectory(${CMAKE_SOURCE_DIR}/tools ${CMAKE_BINARY_DIR}/tools)
  endif()
endmacro()

function(add_fmu)
  cmake_parse_arguments(F "" "NAME;UNIT" "SOURCES" ${ARGN})
  add_library(${F_NAME} SHARED ${F_SOURCES})
  set_target_properties(${F_NAME} PROPERTIES PREFIX "" OUTPUT_NAME ${F_NAME}
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  target_link_libraries(${F_NAME} PRIVATE fmu_runtime)
  if(MINGW)
    # A self-contained DLL: no libstdc++/libgcc/winpthread DLLs next to it.
    target_link_options(${F_NAME} PRIVATE -static -static-libgcc -static-libstdc++)
  elseif(NOT APPLE)
    target_link_options(${F_NAME} PRIVATE -Wl,--no-undefined)
  endif()

  set(stage ${CMAKE_BINARY_DIR}/fmus/stage/${F_NAME})
  set(md ${stage}/modelDescription.xml)
  if(CMAKE_CROSSCOMPILING)
    set(gen ${FMU_HOST_TOOLS_DIR}/fmu_md_${F_UNIT})
    # The file as well as the target: a rebuilt generator rewrites the
    # description.
    set(gen_dep fmu_host_tools ${gen})
  else()
    set(gen $<TARGET_FILE:fmu_md_${F_UNIT}>)
    set(gen_dep fmu_md_${F_UNIT})
  endif()
  set(doc ${stage}/documentation/index.html)
  set(generated ${CMAKE_BINARY_DIR}/generated)
  set(refs_h ${generated}/${F_UNIT}_refs.h)
  set(refs_py ${generated}/${F_UNIT}_refs.py)
  add_custom_command(OUTPUT ${md} ${doc} ${refs_h} ${refs_py}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/documentation ${generated}
    COMMAND ${gen} ${md} ${doc} --refs ${refs_h} ${refs_py}
    DEPENDS ${gen_dep}
    COMMENT "Generating modelDescription.xml, documentation/index.html and value references of ${F_NAME}")
  add_custom_target(${F_NAME}_refs_files DEPENDS ${refs_h} ${refs_py})
  add_library(${F_NAME}_refs INTERFACE)
  target_include_directories(${F_NAME}_refs INTERFACE ${generated})
  add_dependencies(${F_NAME}_refs ${F_NAME}_refs_files)
  set_property(GLOBAL APPEND PROPERTY FMU_UNITS ${F_NAME})
  set_property(GLOBAL PROPERTY FMU_UNIT_DIR_${F_NAME} ${F_UNIT})

  set(copy_extra "")
  set(extra_dep "")
  if(FMU_EXTRA_WIN64_DIR AND NOT FMU_PLATFORM STREQUAL "win64")
    set(copy_extra
      COMMAND ${CMAKE_COMMAND} -DSRC=${FMU_EXTRA_WIN64_DIR}/${F_NAME}.dll -DDST=${stage}/binaries/win64
              -P ${CMAKE_SOURCE_DIR}/cmake/CopyIfExists.cmake)
    # A rebuilt DLL repackages the .fmu (when it was there at configure time).
    if(EXISTS ${FMU_EXTRA_WIN64_DIR}/${F_NAME}.dll)
      set(extra_dep ${FMU_EXTRA_WIN64_DIR}/${F_NAME}.dll)
    endif()
  endif()
  set(fmu ${CMAKE_BINARY_DIR}/fmus/${F_NAME}.fmu)
  add_custom_command(OUTPUT ${fmu}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}/binaries
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/binaries/${FMU_PLATFORM}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${F_NAME}> ${stage}/binaries/${FMU_PLATFORM}/
    ${copy_extra}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${fmu}
    COMMAND ${CMAKE_COMMAND} -E chdir ${stage} ${CMAKE_COMMAND} -E tar cf ${fmu} --format=zip
            modelDescription.xml documentation binaries
    DEPENDS ${F_NAME} ${md} ${doc} ${extra_dep}
    COMMENT "Packaging ${F_NAME}.fmu")
  add_custom_target(${F_NAME}_fmu ALL DEPENDS ${fmu})
endfunction()

# After every add_fmu: the registry of the units, generated from FMU_UNITS.
#   - ${CMAKE_BINARY_DIR}/generated/fmu_units.h: fmu_units::kUnits, one
#     record per unit (identifier, GUID, length of x, string value reference)
#     from the units' own value-reference headers; reached by linking the
#     INTERFACE target fmu_units;
#   - ${CMAKE_BINARY_DIR}/generated/fmu_units.py: UNITS, the identifiers, and
#     the module of each unit's value references.
function(fmu_write_unit_registry)
  get_property(units GLOBAL PROPERTY FMU_UNITS)
  set(generated ${CMAKE_BINARY_DIR}/generated)
  set(includes "")
  set(records "")
  set(py_imports "")
  set(py_units "")
  set(py_refs "")
  foreach(id ${units})
    get_property(dir GLOBAL PROPERTY FMU_UNIT_DIR_${id})
    string(APPEND includes "#include \"${dir}_refs.h\"\n")
    string(APPEND records
      "    {${dir}::refs::kModelIdentifier, ${dir}::refs::kGuid, ${dir}::refs::kRealVectorLength,\n"
      "     ${dir}::refs::recordingFileName},\n")
    string(APPEND py_imports "import ${dir}_refs\n")
    string(APPEND py_units "    \"${id}\",\n")
    string(APPEND py_refs "    \"${id}\": ${dir}_refs,\n")
  endforeach()
  file(WRITE ${generated}/fmu_units.h.in
    "// The registered units (add_fmu). Generated at configure time; do not edit.\n"
    "#pragma once\n\n#include <cstring>\n\n${includes}\n"
    "namespace fmu_units {\n\n"
    "struct UnitInfo {\n"
    "  const char* identifier;\n"
    "  const char* guid;\n"
    "  unsigned realVectorLength;  // nX; the instance-held real has this value reference\n"
    "  unsigned stringReference;   // the recording file name\n"
    "};\n\n"
    "inline constexpr UnitInfo kUnits[] = {\n${records}};\n"
    "inline constexpr int kUnitCount = static_cast<int>(sizeof(kUnits) / sizeof(kUnits[0]));\n\n"
    "// The unit of that identifier, or null.\n"
    "inline const UnitInfo* Find(const char* identifier) {\n"
    "  for (const UnitInfo& u : kUnits)\n"
    "    if (std::strcmp(u.identifier, identifier) == 0) return &u;\n"
    "  return nullptr;\n"
    "}\n\n"
    "}  // namespace fmu_units\n")
  configure_file(${generated}/fmu_units.h.in ${generated}/fmu_units.h COPYONLY)
  file(WRITE ${generated}/fmu_units.py.in
    "\"\"\"The registered units (add_fmu). Generated at configure time; do not edit.\"\"\"\n\n"
    "${py_imports}\nUNITS = (\n${py_units})\n\n"
    "# The module of value references of each unit.\nREFS = {\n${py_refs}}\n")
  configure_file(${generated}/fmu_units.py.in ${generated}/fmu_units.py COPYONLY)
  # Every unit's .fmu.
  set(fmu_targets "")
  foreach(id ${units})
    list(APPEND fmu_targets ${id}_fmu)
  endforeach()
  add_custom_target(fmus DEPENDS ${fmu_targets})
  add_library(fmu_units INTERFACE)
  target_include_directories(fmu_units INTERFACE ${generated})
  foreach(id ${units})
    target_link_libraries(fmu_units INTERFACE ${id}_refs)
  endforeach()
endfunction()
