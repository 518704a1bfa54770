// Everything the tests use to start real components: include this one header.
#pragma once

#include "zt_test/dbus_session.h"
#include "zt_test/http_server.h"
#include "zt_test/icecast.h"
#include "zt_test/net.h"
#include "zt_test/process.h"
#include "zt_test/pulse.h"
#include "zt_test/scratch.h"
#include "zt_test/sni_host.h"
#include "zt_test/wait.h"
#include "zt_test/x11.h"
#include "zt_test/xvfb.h"
