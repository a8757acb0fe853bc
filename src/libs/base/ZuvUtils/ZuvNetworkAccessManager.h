#pragma once

#include <QNetworkAccessManager>

//! The utility library's network access manager: a QNetworkAccessManager that fetches only http and https
//! addresses, never follows a redirect to a less safe scheme, gives up on a transfer that stalls and aborts an
//! answer larger than maxBodyBytes() (the reply then finishes with QNetworkReply::OperationCanceledError). Every
//! request is logged without its query. Like its base it belongs to the thread that created it.
class ZuvNetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit ZuvNetworkAccessManager(QObject* parent = nullptr);

    //! Limit of one answer's body; 8 MiB unless changed.
    qint64 maxBodyBytes() const { return m_maxBodyBytes; }
    void setMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    qint64 m_maxBodyBytes = 8 * 1024 * 1024;
};
