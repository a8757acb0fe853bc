/*
 * Turns signals, change notes and member lists into single lines of text. Lists go through one
 * bracketed formatter, which the signal form reuses for list arguments.
 */
#include "Describe.h"

#include <ZuvCommonEngine/ClusterMemberInfo.h>

#include <sstream>

using namespace ZuvEngine;

namespace TestSupport {

namespace {
    // The text function may return anything a stream accepts: uids stay numbers, cluster ids
    // become strings. An empty list gives "[]".
    template <class T, class Text> std::string joined(const std::vector<T>& values, Text text)
    {
        std::ostringstream out;
        out << '[';
        for (size_t i = 0; i < values.size(); ++i)
            out << (i ? " " : "") << text(values[i]);
        out << ']';
        return out.str();
    }
} // namespace

std::string listText(const std::vector<quint64>& uids)
{
    return joined(uids, [](quint64 uid) { return uid; });
}

std::string listText(const std::vector<ClusterID>& ids)
{
    return joined(ids, [](const ClusterID& id) { return id.toString().toStdString(); });
}

std::string describe(const EngineSignalLog::Entry& entry)
{
    std::string line = entry.name.toStdString();
    for (const QVariant& arg : entry.args) {
        // Cluster ids and the two list types are matched by meta type first; everything else
        // relies on QVariant's own conversion, which gives an empty string for a type it cannot
        // convert, leaving just the space.
        line += ' ';
        if (arg.userType() == qMetaTypeId<ClusterID>())
            line += arg.value<ClusterID>().toString().toStdString();
        else if (arg.userType() == qMetaTypeId<std::vector<ClusterID>>())
            line += listText(arg.value<std::vector<ClusterID>>());
        else if (arg.userType() == qMetaTypeId<std::vector<quint64>>())
            line += listText(arg.value<std::vector<quint64>>());
        else
            line += arg.toString().toStdString();
    }
    return line;
}

std::string describe(const UpdateMisc& note)
{
    std::ostringstream out;
    // Hex is switched on only after the uid, so uid 16 with mask 16 reads "16 0x10".
    out << std::get<0>(note).toString().toStdString() << ' ' << std::get<1>(note) << " 0x" << std::hex
        << std::get<2>(note);
    return out.str();
}

std::string describeMembers(const ClusterInfoPtr& cluster)
{
    if (!cluster)
        return "-";
    std::ostringstream out;
    // The stream position is 0 before the first member, so no space leads the line. A cluster
    // without members gives an empty string, distinct from "-".
    for (const ClusterMemberInfoPtr& m : cluster->members())
        out << (out.tellp() ? " " : "") << m->id() << ':' << m->timeTag() << ':' << int(m->memberStatus());
    return out.str();
}

} // namespace TestSupport
