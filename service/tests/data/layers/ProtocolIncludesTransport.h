#pragma once

// A protocol header that reaches up into the transport: the layer check refuses it.
#include "service/transport/ServiceServer.h"
