# Run by CPack after it has built the packages (CPACK_POST_BUILD_SCRIPTS): CPack 3.25 writes its
# -dbgsym packages' md5sums with the staging folder's absolute paths, and gives them no
# /usr/share/doc. This rebuilds each one with md5sums of its own files and the doc folder as a
# link to its program's package, which it depends on (as Debian's own -dbgsym packages have it).
foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package_file MATCHES "\\.ddeb$")
        continue()
    endif()
    set(tree ${package_file}.tree)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb --raw-extract ${package_file} ${tree}
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND dpkg-deb --field ${package_file} Package Depends
                    OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCH "Package: ([^\n]+)" _ "${fields}")
    set(package ${CMAKE_MATCH_1})
    string(REGEX MATCH "Depends: ([^ \n]+)" _ "${fields}")
    set(program_package ${CMAKE_MATCH_1})

    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${program_package} ${tree}/usr/share/doc/${package} SYMBOLIC)
    file(GLOB_RECURSE files RELATIVE ${tree} ${tree}/usr/*)
    list(SORT files)
    set(md5sums "")
    foreach(file IN LISTS files)
        if(NOT IS_SYMLINK ${tree}/${file})
            file(MD5 ${tree}/${file} sum)
            string(APPEND md5sums "${sum}  ${file}\n")
        endif()
    endforeach()
    file(WRITE ${tree}/DEBIAN/md5sums "${md5sums}")
    execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${package_file}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
endforeach()
