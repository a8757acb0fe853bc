#pragma once

// Every answer and push of the messaging protocol.

#include "MessageProcessor.h"
#include "ResponsesGroup.h"
#include "ResponsesMember.h"
#include "ResponsesOnTop.h"
#include "ResponsesSnapshot.h"
#include "ResponsesUser.h"
