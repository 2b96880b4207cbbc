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
