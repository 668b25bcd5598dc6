# Doxygen's input filter for the public headers, which keep the tree's
# plain comments: a header's banner becomes its file description, and a
# comment that starts a line at namespace or class level (indented at most
# four spaces) documents the declaration after it. Comments inside bodies
# and at the end of a line stay plain.
1s#^// (Public|Internal): (.*)#/// \\file\n/// \2#
2,$s#^( {0,4})//( |$)#\1///\2#
