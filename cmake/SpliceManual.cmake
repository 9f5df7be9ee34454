# Puts the steps' options and what each format holds of the metadata, as lumenstack-batch
# --manual-steps and --manual-metadata print them, into the manual page in place of their
# marker lines. Run by the build: cmake -DPAGE_IN=... -DSTEPS=... -DMETADATA=... -DPAGE_OUT=...
file(READ ${PAGE_IN} page)
foreach(part IN ITEMS "STEPS;(the steps' options)" "METADATA;(what each format holds)")
    list(GET part 0 variable)
    list(GET part 1 marker)
    file(READ ${${variable}} text)
    string(FIND "${page}" ".\\\" ${marker}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${PAGE_IN} has no place for ${marker}")
    endif()
    string(REPLACE ".\\\" ${marker}\n" "${text}" page "${page}")
endforeach()
file(WRITE ${PAGE_OUT} "${page}")
