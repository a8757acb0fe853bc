#pragma once

#include <ZuvCommonEngine/GuardedField.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace ZuvEngine {

//! A text as UTF-8 bytes where they lie (a database row), read without making a QString of it first.
struct Utf8Text {
    const char* data = nullptr;
    int size = 0;
};

//! The texts of one model object in one block instead of one block each: every text as Latin-1 when all its
//! characters fit, else as UTF-16, behind a table of where each ends. Empty texts take no space, and an object whose
//! texts are all empty has no block. Not thread-safe by itself: the object's lock guards it.
template <std::size_t N> class PackedTexts {
    static_assert(N <= 32, "one bit of the wide mask per text");

public:
    //! One text, encoded and ready to be placed in a block (made outside the object's lock).
    class Encoded {
    public:
        explicit Encoded(const QString& text)
        {
            const int size = text.size();
            const QChar* chars = text.constData();
            for (int i = 0; i < size; ++i) {
                if (chars[i].unicode() > 0xff) {
                    m_wide = true;
                    break;
                }
            }
            if (m_wide) {
                m_bytes.resize(std::size_t(size) * 2);
                std::memcpy(&m_bytes[0], chars, m_bytes.size());
            } else {
                m_bytes.resize(std::size_t(size));
                for (int i = 0; i < size; ++i)
                    m_bytes[std::size_t(i)] = char(chars[i].unicode());
            }
        }

    private:
        friend class PackedTexts;
        std::string m_bytes;
        bool m_wide = false;
    };

    PackedTexts() = default;
    PackedTexts(const PackedTexts& other)
    {
        if (other.m_block) {
            const std::size_t size = sizeof(Header) + other.header().end[N - 1];
            m_block.reset(new char[size]);
            std::memcpy(m_block.get(), other.m_block.get(), size);
        }
    }
    PackedTexts(PackedTexts&&) noexcept = default;
    PackedTexts& operator=(PackedTexts&&) noexcept = default;
    PackedTexts& operator=(const PackedTexts& other)
    {
        PackedTexts copy(other);
        swap(copy);
        return *this;
    }
    void swap(PackedTexts& other) noexcept { m_block.swap(other.m_block); }

    QString at(std::size_t index) const
    {
        if (!m_block)
            return QString();
        const Header& h = header();
        const quint32 begin = index == 0 ? 0 : h.end[index - 1];
        const quint32 size = h.end[index] - begin;
        if (size == 0)
            return QString();
        const char* bytes = m_block.get() + sizeof(Header) + begin;
        if ((h.wide & (1u << index)) == 0)
            return QString::fromLatin1(bytes, int(size));
        QString text(int(size / 2), Qt::Uninitialized);
        std::memcpy(text.data(), bytes, size);
        return text;
    }
    bool isEmpty(std::size_t index) const
    {
        return !m_block || header().end[index] == (index == 0 ? 0 : header().end[index - 1]);
    }

    //! Replaces one text; the others are copied over as they are. The old block is handed back to be released
    //! after the lock.
    PackedTexts replaced(std::size_t index, const Encoded& text) const
    {
        std::array<Piece, N> pieces = piecesOf();
        pieces[index] = { text.m_bytes.data(), quint32(text.m_bytes.size()), text.m_wide };
        return build(pieces);
    }
    //! Every text at once (texts.size() == N).
    static PackedTexts of(const std::array<Encoded, N>& texts)
    {
        std::array<Piece, N> pieces;
        for (std::size_t i = 0; i < N; ++i)
            pieces[i] = { texts[i].m_bytes.data(), quint32(texts[i].m_bytes.size()), texts[i].m_wide };
        return build(pieces);
    }

    //! Text index as UTF-8: an ASCII text where it lies in the block, any other converted into buffer. Valid while
    //! both are unchanged.
    Utf8Text utf8(std::size_t index, std::string& buffer) const
    {
        if (!m_block)
            return {};
        const Header& h = header();
        const quint32 begin = index == 0 ? 0 : h.end[index - 1];
        const int size = int(h.end[index] - begin);
        const char* bytes = m_block.get() + sizeof(Header) + begin;
        if ((h.wide & (1u << index)) == 0 && isAscii(bytes, size))
            return { bytes, size };
        const QByteArray converted = at(index).toUtf8();
        buffer.assign(converted.constData(), std::size_t(converted.size()));
        return { buffer.data(), int(buffer.size()) };
    }

    //! Every text at once from UTF-8. An all-ASCII text (the usual case) goes into the block as it lies; any other
    //! is decoded as QString::fromUtf8 would, so the block is the one of() makes of the decoded texts.
    static PackedTexts fromUtf8(const std::array<Utf8Text, N>& texts)
    {
        std::array<Piece, N> pieces;
        std::array<std::unique_ptr<Encoded>, N> decoded;
        for (std::size_t i = 0; i < N; ++i) {
            const Utf8Text& t = texts[i];
            if (isAscii(t.data, t.size)) {
                pieces[i] = { t.data, quint32(t.size), false };
            } else {
                decoded[i] = std::make_unique<Encoded>(QString::fromUtf8(t.data, t.size));
                pieces[i] = { decoded[i]->m_bytes.data(), quint32(decoded[i]->m_bytes.size()), decoded[i]->m_wide };
            }
        }
        return build(pieces);
    }

private:
    static bool isAscii(const char* bytes, int size)
    {
        // Eight bytes a step: every text of every record passes here, URLs and signatures among them.
        quint64 any = 0;
        int i = 0;
        for (; i + 8 <= size; i += 8) {
            quint64 word;
            std::memcpy(&word, bytes + i, sizeof word);
            any |= word;
        }
        for (; i < size; ++i)
            any |= static_cast<unsigned char>(bytes[i]);
        return (any & 0x8080808080808080ULL) == 0;
    }

    struct Header {
        quint32 end[N]; // end of each text's bytes after the header
        quint32 wide; // bit i: text i is UTF-16
    };
    struct Piece {
        const char* bytes = nullptr;
        quint32 size = 0;
        bool wide = false;
    };

    const Header& header() const { return *reinterpret_cast<const Header*>(m_block.get()); }

    std::array<Piece, N> piecesOf() const
    {
        std::array<Piece, N> pieces;
        if (!m_block)
            return pieces;
        const Header& h = header();
        for (std::size_t i = 0; i < N; ++i) {
            const quint32 begin = i == 0 ? 0 : h.end[i - 1];
            pieces[i] = { m_block.get() + sizeof(Header) + begin, h.end[i] - begin, (h.wide & (1u << i)) != 0 };
        }
        return pieces;
    }

    static PackedTexts build(const std::array<Piece, N>& pieces)
    {
        PackedTexts packed;
        quint32 total = 0;
        for (const Piece& piece : pieces)
            total += piece.size;
        if (total == 0)
            return packed;
        packed.m_block.reset(new char[sizeof(Header) + total]);
        Header h {};
        char* out = packed.m_block.get() + sizeof(Header);
        quint32 at = 0;
        for (std::size_t i = 0; i < N; ++i) {
            if (pieces[i].size != 0)
                std::memcpy(out + at, pieces[i].bytes, pieces[i].size);
            at += pieces[i].size;
            h.end[i] = at;
            if (pieces[i].wide && pieces[i].size != 0)
                h.wide |= 1u << i;
        }
        std::memcpy(packed.m_block.get(), &h, sizeof(Header));
        return packed;
    }

    std::unique_ptr<char[]> m_block;
};

//! The text accessors of a model object whose texts are packed (users and members): each reads or replaces one
//! text under the object's lock.
namespace ModelTexts {
    template <std::size_t N> QString read(ModelMutex& mutex, const PackedTexts<N>& texts, std::size_t index)
    {
        ModelLocker locker(mutex);
        return texts.at(index);
    }

    //! Encodes the value before the lock and releases the old block after it; changed() runs under the lock.
    template <std::size_t N, typename Changed>
    void write(ModelMutex& mutex, PackedTexts<N>& texts, std::size_t index, const QString& value, Changed changed)
    {
        const typename PackedTexts<N>::Encoded encoded(value);
        PackedTexts<N> old;
        ModelLocker locker(mutex);
        old = texts.replaced(index, encoded);
        texts.swap(old);
        changed();
    }
} // namespace ModelTexts

} // namespace ZuvEngine
