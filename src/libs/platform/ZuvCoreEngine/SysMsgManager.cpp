/*
 * Counts requests in an atomic counter on one process-wide instance.
 */
#include "SysMsgManager.h"

SysMsgManager* SysMsgManager::instance()
{
    static SysMsgManager s_instance;
    return &s_instance;
}

void SysMsgManager::request()
{
    ++m_requests;
}
