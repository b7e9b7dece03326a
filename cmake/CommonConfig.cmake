# Settings every target of the project shares.
add_library(mivo_common_config INTERFACE)
target_compile_options(mivo_common_config INTERFACE -Wall -Wextra -pedantic)
if(MIVO_WERROR)
    target_compile_options(mivo_common_config INTERFACE -Werror)
endif()
# Every text the program shows is built on purpose (QStringLiteral, tr()); tests, whose tables are
# plain literals by the hundred, are marked MIVO_TEST_CODE and keep the implicit conversion.
target_compile_definitions(mivo_common_config INTERFACE
    $<$<NOT:$<BOOL:$<TARGET_PROPERTY:MIVO_TEST_CODE>>>:QT_NO_CAST_FROM_ASCII>
    QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_FOREACH)
if(MIVO_SANITIZE)
    target_compile_options(mivo_common_config INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(mivo_common_config INTERFACE -fsanitize=address,undefined)
endif()
