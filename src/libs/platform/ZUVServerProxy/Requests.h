#pragma once

// Every request of the messaging protocol.
#include <ZUVServerProxy/IRequest.h>
#include <ZUVServerProxy/RequestsActions.h>
#include <ZUVServerProxy/RequestsChatOnTop.h>
#include <ZUVServerProxy/RequestsSync.h>
#include <ZUVServerProxy/ServerTransport.h>
