# Installs the engine, the platform layers it links, their headers and a CMake package, so that a host can
#   find_package(ContactsEngine REQUIRED)
#   target_link_libraries(host PRIVATE ContactsEngine::ContactsEngine)
include(CMakePackageConfigHelpers)

set(CONTACTS_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/ContactsEngine)
set(CONTACTS_PLATFORM_LAYERS ZuvUtils ZUVServerProxy ZuvCommonEngine ZuvCoreEngine ZuvDataBaseEngine)
foreach(layer ZuvSQLite ZuvCourseEngine WebProxy AsyncFuture)
    if(TARGET ${layer})
        list(APPEND CONTACTS_PLATFORM_LAYERS ${layer})
    endif()
endforeach()

# Only what a host can reach: the facade's and managers' public headers and, transitively, the platform headers
# they include. Private headers (*_p.h) and headers no public header needs stay out of the package.
set(contacts_layer_root ${PROJECT_SOURCE_DIR}/src/libs/platform)
set(contacts_utils_root ${PROJECT_SOURCE_DIR}/src/libs/base)
set(contacts_pending)
foreach(header ${CONTACTSENGINE_PUBLIC_HEADERS})
    list(APPEND contacts_pending ${CMAKE_CURRENT_SOURCE_DIR}/${header})
endforeach()
# What the README has a host call before the engine starts: data directory, settings, signed-in user, transport.
foreach(header ZuvUtils/ZuvPaths.h ZuvUtils/ZuvSettings.h)
    list(APPEND contacts_pending ${contacts_utils_root}/${header})
endforeach()
foreach(header ZuvCoreEngine/CoreEngine.h ZuvCoreEngine/ServerProxySignals.h ZUVServerProxy/ServerTransport.h
               ZUVServerProxy/IRequest.h)
    list(APPEND contacts_pending ${contacts_layer_root}/${header})
endforeach()
set(contacts_seen)
while(contacts_pending)
    list(POP_FRONT contacts_pending header)
    if(header IN_LIST contacts_seen)
        continue()
    endif()
    list(APPEND contacts_seen ${header})
    file(STRINGS ${header} include_lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
    get_filename_component(header_dir ${header} DIRECTORY)
    foreach(line ${include_lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" name "${line}")
        set(candidates ${header_dir}/${name} ${contacts_layer_root}/${name} ${contacts_utils_root}/${name})
        foreach(dir ${CONTACTSENGINE_INCLUDE_DIRS})
            list(APPEND candidates ${dir}/${name})
        endforeach()
        foreach(candidate ${candidates})
            if(EXISTS ${candidate} AND NOT IS_DIRECTORY ${candidate})
                get_filename_component(candidate ${candidate} REALPATH)
                if(candidate MATCHES "_p\\.h$")
                    message(FATAL_ERROR "public header ${header} includes the private header ${candidate}")
                endif()
                list(APPEND contacts_pending ${candidate})
                break()
            endif()
        endforeach()
    endforeach()
endwhile()
foreach(header ${contacts_seen})
    set(layer_header FALSE)
    foreach(root ${contacts_layer_root} ${contacts_utils_root})
        file(RELATIVE_PATH relative ${root} ${header})
        if(NOT relative MATCHES "^\\.\\.")
            get_filename_component(relative_dir ${relative} DIRECTORY)
            install(FILES ${header} DESTINATION ${CONTACTS_INSTALL_INCLUDEDIR}/${relative_dir})
            set(layer_header TRUE)
        endif()
    endforeach()
    # The library's own headers sit flat in the package, as hosts include them by name.
    if(NOT layer_header)
        install(FILES ${header} DESTINATION ${CONTACTS_INSTALL_INCLUDEDIR})
    endif()
endforeach()

foreach(layer ${CONTACTS_PLATFORM_LAYERS})
    target_include_directories(${layer} INTERFACE $<INSTALL_INTERFACE:${CONTACTS_INSTALL_INCLUDEDIR}>)
    set_target_properties(${layer} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endforeach()

install(TARGETS ContactsEngine ${CONTACTS_PLATFORM_LAYERS}
        EXPORT ContactsEngineTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT ContactsEngineTargets NAMESPACE ContactsEngine:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ContactsEngine)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ContactsEngineConfig.cmake.in
    ${CMAKE_BINARY_DIR}/ContactsEngineConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ContactsEngine)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ContactsEngineConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ContactsEngineConfig.cmake ${CMAKE_BINARY_DIR}/ContactsEngineConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ContactsEngine)
