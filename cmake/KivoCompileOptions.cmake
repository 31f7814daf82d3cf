# Warnings, strict Qt defines and the include root for every target of the
# project.
#
# Headers are included by their path from the source root
# ("kivo_customerapp/components/basket_panel.h"), so that a name says where
# the file lives. Each target gets that root for itself instead of every
# library handing it on to whoever links it: a library's usage requirements
# carry only what its headers need (Qt modules, third-party headers).
function(kivo_target_defaults target)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /permissive- /utf-8)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    endif()
    target_compile_definitions(${target} PRIVATE
        QT_NO_CAST_FROM_ASCII
        QT_NO_CAST_TO_ASCII
        QT_NO_KEYWORDS
        QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
        QT_USE_QSTRINGBUILDER)
endfunction()
