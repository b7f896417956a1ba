/* The client's one process-wide record. */
#include "client/client.h"

ClientState client_state = {};
