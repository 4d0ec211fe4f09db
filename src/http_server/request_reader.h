// SPDX-License-Identifier: MIT
// The request types moved to the transport library; this name stays for routes written against it.
#pragma once

#include "transport/request_reader.h"
