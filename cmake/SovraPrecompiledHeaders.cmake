# Parsing Qt's headers is most of every compile here. Each target that uses Qt takes them from one
# precompiled header per build tree (cmake/precompiled.h), built once by sovra_precompiled. Include
# this file after every target is defined: it finds them itself, so new targets need nothing.
#
# GCC uses a precompiled header only where every macro defined when it was built is defined alike
# and no macro the header reads has been added. So sovra_precompiled is built with the definitions
# all targets share (the policy's and QtCore's) and only the other modules' include folders. A
# target that a library gives compile options (pipewire's -D_REENTRANT, which the C library's
# headers read) goes without: a header of its own would cost it more than it saves. Under
# SOVRA_WERROR a header GCC would pass over fails the build. Only GCC's rules are relied on: no
# precompiled header with other compilers (clang builds the fuzz targets). ccache caches no compile
# that uses one unless told to ignore its checks, and with ccache most compiles are cached anyway,
# so it is off by default under a ccache launcher.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(sovra_precompile_default OFF)
else()
    set(sovra_precompile_default ON)
endif()
option(SOVRA_PRECOMPILE_HEADERS "Parse Qt's headers once per build tree (GCC only)"
    ${sovra_precompile_default})

# True in result when target links Qt, directly or through the project's libraries.
function(sovra_links_qt target result)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(libs ${target} INTERFACE_LINK_LIBRARIES)
    else()
        get_target_property(libs ${target} LINK_LIBRARIES)
    endif()
    foreach(lib IN LISTS libs)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
        if(lib MATCHES "^Qt6::")
            set(${result} TRUE PARENT_SCOPE)
            return()
        endif()
        if(TARGET ${lib} AND lib MATCHES "^sovra_")
            sovra_links_qt(${lib} found)
            if(found)
                set(${result} TRUE PARENT_SCOPE)
                return()
            endif()
        endif()
    endforeach()
    set(${result} FALSE PARENT_SCOPE)
endfunction()

# True in result when a library from outside that target links directly adds compile options. The
# libraries pkg-config found are seen only in their own folder; their flags are in the cache.
function(sovra_links_compile_options target result)
    get_target_property(libs ${target} LINK_LIBRARIES)
    foreach(lib IN LISTS libs)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
        if(lib MATCHES "^(sovra_|Qt6::|QCoro6::)")
            continue()
        endif()
        set(options "")
        if(TARGET ${lib})
            get_target_property(options ${lib} INTERFACE_COMPILE_OPTIONS)
        elseif(lib MATCHES "^PkgConfig::(.+)$")
            set(options "${${CMAKE_MATCH_1}_CFLAGS_OTHER}")
        endif()
        if(options)
            set(${result} TRUE PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${result} FALSE PARENT_SCOPE)
endfunction()

function(sovra_targets_under dir result)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        sovra_targets_under(${subdir} more)
        list(APPEND targets ${more})
    endforeach()
    set(${result} ${targets} PARENT_SCOPE)
endfunction()

if(SOVRA_PRECOMPILE_HEADERS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    find_package(Qt6 REQUIRED COMPONENTS Widgets Network DBus Concurrent)
    set(header ${CMAKE_CURRENT_LIST_DIR}/precompiled.h)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/sovra_precompiled.cpp CONTENT "")
    add_library(sovra_precompiled OBJECT ${CMAKE_BINARY_DIR}/sovra_precompiled.cpp)
    set_target_properties(sovra_precompiled PROPERTIES AUTOMOC OFF)
    target_link_libraries(sovra_precompiled PRIVATE sovra_policy Qt6::Core)
    foreach(module Qt6::Widgets Qt6::Network Qt6::DBus Qt6::Concurrent QCoro6::Core)
        target_include_directories(sovra_precompiled SYSTEM PRIVATE
            $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    target_precompile_headers(sovra_precompiled PRIVATE ${header})

    sovra_targets_under(${PROJECT_SOURCE_DIR} targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(target STREQUAL "sovra_precompiled"
           OR NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
            continue()
        endif()
        sovra_links_qt(${target} uses_qt)
        sovra_links_compile_options(${target} own_options)
        if(NOT uses_qt OR own_options)
            continue()
        endif()
        target_precompile_headers(${target} REUSE_FROM sovra_precompiled)
        # A program's classes live in its .cpp files, which include their moc output themselves:
        # its mocs_compilation.cpp is empty, and loading the header would be all of its compile.
        if(type STREQUAL "EXECUTABLE")
            get_target_property(binary_dir ${target} BINARY_DIR)
            set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
                TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
    endforeach()
endif()
