# Puts the steps' options, as lumenstack-batch --manual-steps prints them, into the manual page
# in place of its marker line. Run by the build: cmake -DPAGE_IN=... -DSTEPS=... -DPAGE_OUT=...
file(READ ${PAGE_IN} page)
file(READ ${STEPS} steps)
string(FIND "${page}" ".\\\" (the steps' options)\n" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE_IN} has no place for the steps' options")
endif()
string(REPLACE ".\\\" (the steps' options)\n" "${steps}" page "${page}")
file(WRITE ${PAGE_OUT} "${page}")
