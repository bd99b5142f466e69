# Run by CPack on its staging tree before the package is made: puts the log's rotation
# rule into /etc/logrotate.d. Done here rather than by an install() rule so that
# `cmake --install` into some prefix never writes below /etc of the building machine.
file(MAKE_DIRECTORY "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc/logrotate.d")
file(COPY_FILE "${CPACK_TRAWL_LOGROTATE_RULE}" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc/logrotate.d/trawlmeter")
file(CHMOD "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc/logrotate.d/trawlmeter"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
