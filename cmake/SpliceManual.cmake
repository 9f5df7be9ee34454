# SPDX-License-Identifier: GPL-3.0-or-later
# Puts the options' sections, as lumenstack-batch --manual-options prints them from its tables,
# into the manual page in place of its marker line. Run by the build:
# cmake -DPAGE_IN=... -DOPTIONS=... -DPAGE_OUT=...
file(READ ${PAGE_IN} page)
file(READ ${OPTIONS} options)
string(FIND "${page}" ".\\\" (the options)\n" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE_IN} has no place for the options")
endif()
string(REPLACE ".\\\" (the options)\n" "${options}" page "${page}")
file(WRITE ${PAGE_OUT} "${page}")
