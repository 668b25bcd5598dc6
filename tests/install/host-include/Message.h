// The host's own header, named like one of the library's: a host that puts
// its folder on the include path must get this one, never the library's.
#pragma once

#define HOST_OWN_MESSAGE_H 1
