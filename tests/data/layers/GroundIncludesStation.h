#pragma once

// A ground header that reaches up into the station: the layering check must refuse it.
#include "station/Station.h"
