// Everything a miniport is written against: the platform's records, constants and
// port-driver routines.
#pragma once

#include "nt_types.h"
#include "plain_access.h"
#include "port_config.h"
#include "scsiport.h"
#include "srb.h"
