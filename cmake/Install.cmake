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

foreach(layer ${CONTACTS_PLATFORM_LAYERS})
    target_include_directories(${layer} INTERFACE $<INSTALL_INTERFACE:${CONTACTS_INSTALL_INCLUDEDIR}>)
    get_target_property(layer_dir ${layer} SOURCE_DIR)
    get_filename_component(layer_name ${layer_dir} NAME)
    install(DIRECTORY ${layer_dir}/ DESTINATION ${CONTACTS_INSTALL_INCLUDEDIR}/${layer_name}
            FILES_MATCHING PATTERN "*.h")
endforeach()

install(TARGETS ContactsEngine ${CONTACTS_PLATFORM_LAYERS}
        EXPORT ContactsEngineTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CONTACTSENGINE_PUBLIC_HEADERS} DESTINATION ${CONTACTS_INSTALL_INCLUDEDIR})
install(EXPORT ContactsEngineTargets NAMESPACE ContactsEngine:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ContactsEngine)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ContactsEngineConfig.cmake.in
    ${CMAKE_BINARY_DIR}/ContactsEngineConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ContactsEngine)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ContactsEngineConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ContactsEngineConfig.cmake ${CMAKE_BINARY_DIR}/ContactsEngineConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ContactsEngine)
