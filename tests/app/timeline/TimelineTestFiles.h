#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// Writes test documents into a folder that lives as long as the fixture.
class TestFiles {
public:
    QString write(QString const& name, QByteArray const& content)
    {
        QString const path = m_dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
        return path;
    }
    QString path(QString const& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// One xmeml clip item.
inline QByteArray xmemlClip(QByteArray const& id, QByteArray const& inner)
{
    return "<clipitem id=\"" + id + "\">" + inner + "</clipitem>\n";
}

// A file element with a full description.
inline QByteArray xmemlFile(QByteArray const& id, QByteArray const& name, QByteArray const& url)
{
    return "<file id=\"" + id + "\"><name>" + name + "</name><pathurl>" + url
           + "</pathurl><media><audio><channelcount>2</channelcount></audio></media></file>";
}

// A sequence with the given video and audio tracks (each a run of clip items).
inline QByteArray xmemlSequence(QByteArray const& name, QList<QByteArray> const& video,
                                QList<QByteArray> const& audio, QByteArray const& extra = {})
{
    QByteArray s = "<sequence id=\"seq\"><name>" + name
                   + "</name><duration>500</duration><rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>"
                   + extra + "<media><video><format/>";
    for (QByteArray const& t : video)
        s += "<track>" + t + "</track>\n";
    s += "</video><audio>";
    for (QByteArray const& t : audio)
        s += "<track>" + t + "</track>\n";
    s += "</audio></media></sequence>\n";
    return s;
}

inline QByteArray xmemlDocument(QByteArray const& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\">" + body
           + "</xmeml>\n";
}
