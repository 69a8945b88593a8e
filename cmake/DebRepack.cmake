# Run by CPack once the .debs are built: CPack gives any package with a library in /usr/lib a postinst
# and a postrm that call ldconfig, and a postrm alone keeps a removed package in state rc until it
# is purged. No package has a maintainer script (ldconfig runs by its trigger): each is packed
# again without them, by dpkg-deb, whose archives are sorted and whose times are clamped to
# SOURCE_DATE_EPOCH.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -z9 --build ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
