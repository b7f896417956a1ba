/* The client's one process-wide record. */
#include "client/core/client.h"

ClientState client_state = {};
