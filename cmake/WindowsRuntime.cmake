# What the updater's copy in the temporary folder needs beside it on Windows, where a program
# finds its libraries in its own folder and Qt its plug-ins in folders below it. The launcher
# copies these files, paths relative to the installation folder, in this order; the first is the
# program it then starts.

# The plug-ins of the Qt modules the updater links that it cannot do without on Windows: the
# platform plug-in (no window, no message box without it) and the TLS back end that Windows'
# own Schannel provides (no https download without it). Folder and file, the module it serves
# and Qt's CMake target for it.
set(mivo_windows_qt_plugins
    "platforms/qwindows.dll:Gui:QWindowsIntegrationPlugin"
    "tls/qschannelbackend.dll:Network:QSchannelBackendPlugin")

# The libraries beside Qt that updater.exe and the Qt libraries load, as a MinGW-w64 build names
# them: minizip, zlib, libsodium and libzstd, and the compiler's runtime. An MSVC build names others.
set(MIVO_WINDOWS_RUNTIME_LIBRARIES
    "libminizip-1.dll;zlib1.dll;libsodium-23.dll;libzstd.dll;libstdc++-6.dll;libgcc_s_seh-1.dll;libwinpthread-1.dll"
    CACHE STRING "The non-Qt libraries the updater needs beside it on Windows, ';'-separated")

# The Qt modules whose shared libraries the given targets link, directly or through other
# targets (our own libraries, Qt's modules), in alphabetical order.
function(mivo_linked_qt_modules out)
    set(modules)
    set(seen)
    set(pending ${ARGN})
    while(pending)
        list(POP_FRONT pending item)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
        if(NOT TARGET "${item}" OR item IN_LIST seen)
            continue()
        endif()
        list(APPEND seen "${item}")
        # Qt::X, the name without version, stands for Qt6::X.
        if(item MATCHES "^Qt6?::(.+)$")
            set(module ${CMAKE_MATCH_1})
            if(TARGET Qt6::${module})
                get_target_property(type Qt6::${module} TYPE)
                if(type STREQUAL "SHARED_LIBRARY")
                    list(APPEND modules ${module})
                endif()
            endif()
        endif()
        get_target_property(imported "${item}" IMPORTED)
        get_target_property(type "${item}" TYPE)
        set(links)
        if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(links "${item}" LINK_LIBRARIES)
        endif()
        get_target_property(interface_links "${item}" INTERFACE_LINK_LIBRARIES)
        foreach(list_name links interface_links)
            if(${list_name})
                list(APPEND pending ${${list_name}})
            endif()
        endforeach()
    endwhile()
    list(REMOVE_DUPLICATES modules)
    list(SORT modules)
    set(${out} ${modules} PARENT_SCOPE)
endfunction()

# Writes the list for the updater target into the header generated/MivoRuntimeFiles.h of the
# current binary folder, as the array mivoWindowsRuntimeFiles, and into windows-runtime.txt
# beside it, one file a line. A Windows build also keeps where each file comes from, for
# mivo_install_windows_runtime(): what the launcher copies and what the installation holds are
# the one list.
function(mivo_write_windows_runtime target)
    get_target_property(program ${target} OUTPUT_NAME)
    if(NOT program)
        set(program ${target})
    endif()
    mivo_linked_qt_modules(modules ${target})
    set(files "${program}.exe")
    # Each file but the program, "name|source"; the program is installed as a target.
    set(sources)
    foreach(module IN LISTS modules)
        list(APPEND files "Qt6${module}.dll")
        list(APPEND sources "Qt6${module}.dll|$<TARGET_FILE:Qt6::${module}>")
    endforeach()
    foreach(plugin IN LISTS mivo_windows_qt_plugins)
        string(REPLACE ":" ";" plugin "${plugin}")
        list(GET plugin 0 file)
        list(GET plugin 1 module)
        list(GET plugin 2 plugin_target)
        if(module IN_LIST modules)
            list(APPEND files "${file}")
            list(APPEND sources "${file}|$<TARGET_FILE:Qt6::${plugin_target}>")
        endif()
    endforeach()
    list(APPEND files ${MIVO_WINDOWS_RUNTIME_LIBRARIES})
    if(WIN32)
        # Beside Qt's own libraries, or the compiler's runtime where the compiler keeps it.
        get_target_property(qt_core Qt6::Core IMPORTED_LOCATION_RELEASE)
        if(NOT qt_core)
            get_target_property(qt_core Qt6::Core IMPORTED_LOCATION)
        endif()
        get_filename_component(qt_bin "${qt_core}" DIRECTORY)
        foreach(library IN LISTS MIVO_WINDOWS_RUNTIME_LIBRARIES)
            string(MAKE_C_IDENTIFIER "MIVO_RUNTIME_${library}" variable)
            find_file(${variable} ${library} HINTS "${qt_bin}" NO_CACHE NO_DEFAULT_PATH)
            if(NOT ${variable})
                execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                    OUTPUT_VARIABLE ${variable} OUTPUT_STRIP_TRAILING_WHITESPACE)
            endif()
            if(NOT IS_ABSOLUTE "${${variable}}" OR NOT EXISTS "${${variable}}")
                message(FATAL_ERROR "${library} of the Windows runtime list is neither beside "
                    "${qt_core} nor the compiler's")
            endif()
            list(APPEND sources "${library}|${${variable}}")
        endforeach()
    endif()
    set_property(GLOBAL PROPERTY MIVO_WINDOWS_RUNTIME_SOURCES "${sources}")

    set(mivo_windows_runtime_files)
    foreach(file IN LISTS files)
        string(APPEND mivo_windows_runtime_files "    u\"${file}\",\n")
    endforeach()
    configure_file(${PROJECT_SOURCE_DIR}/updater/core/MivoRuntimeFiles.h.in
        ${CMAKE_CURRENT_BINARY_DIR}/generated/MivoRuntimeFiles.h @ONLY)
    list(JOIN files "\n" lines)
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/windows-runtime.txt
        CONTENT "${lines}\n" @ONLY)
endfunction()

# Installs the files of the list that mivo_write_windows_runtime() made, but the program, into
# destination, each in its folder (platforms/, tls/).
function(mivo_install_windows_runtime destination component)
    get_property(sources GLOBAL PROPERTY MIVO_WINDOWS_RUNTIME_SOURCES)
    foreach(entry IN LISTS sources)
        string(REPLACE "|" ";" entry "${entry}")
        list(GET entry 0 file)
        list(GET entry 1 source)
        get_filename_component(folder "${file}" DIRECTORY)
        get_filename_component(name "${file}" NAME)
        install(FILES "${source}" DESTINATION "${destination}/${folder}" RENAME "${name}"
            COMPONENT ${component})
    endforeach()
endfunction()
