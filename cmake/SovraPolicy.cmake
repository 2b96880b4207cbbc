# One interface target carries the compile policy every target of the project shares.
add_library(sovra_policy INTERFACE)
target_compile_features(sovra_policy INTERFACE cxx_std_20)
target_compile_options(sovra_policy INTERFACE -Wall -Wextra $<$<BOOL:${SOVRA_WERROR}>:-Werror>)
target_compile_definitions(sovra_policy INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_KEYWORDS)
set(CMAKE_CXX_EXTENSIONS OFF)

# Sanitized builds stop at the first report, so a finding fails its test instead of scrolling by;
# frame pointers keep the reported stacks whole.
if(SOVRA_SANITIZE OR SOVRA_BUILD_FUZZ)
    set(sovra_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    # GCC 12 with both sanitizers miscompiles the vptr check of a member-function-pointer call in
    # a lambda nested in a lambda (it reads the closure from a stack slot): leave that check out.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        list(APPEND sovra_sanitizers -fno-sanitize=vptr)
    endif()
    target_compile_options(sovra_policy INTERFACE ${sovra_sanitizers})
    target_link_options(sovra_policy INTERFACE ${sovra_sanitizers})
endif()
if(SOVRA_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "SOVRA_BUILD_FUZZ needs clang (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    # Coverage feedback for the project's own code; the fuzz targets link the fuzzer runtime.
    target_compile_options(sovra_policy INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Linking the many suites is a good part of a build, and GNU ld is the slowest linker at it: lld
# (scripts/setup installs it) or else gold, which comes with ld, link the same in a third of the
# time.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld SOVRA_LINKS_WITH_LLD)
if(SOVRA_LINKS_WITH_LLD)
    target_link_options(sovra_policy INTERFACE -fuse-ld=lld)
else()
    check_linker_flag(CXX -fuse-ld=gold SOVRA_LINKS_WITH_GOLD)
    if(SOVRA_LINKS_WITH_GOLD)
        target_link_options(sovra_policy INTERFACE -fuse-ld=gold)
    endif()
endif()
