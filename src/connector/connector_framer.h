// The connector's packet framer: one receive buffer of fixed capacity that holds the
// received byte stream, cut into packets by a big-endian length field in each packet.
// Bytes beyond the capacity wait in back-up blocks, oldest first, and enter the buffer
// as packets leave it; each packet is handed out from the buffer itself.
//
// Length of a packet: the field of `width` bytes (2 or 4; other widths read as 0) at
// `offset`, plus the second field (1, 2 or 4 bytes at its offset) when one is set, else
// plus the adjust. A packet is cut once more bytes than the end of every field are held.
#pragma once

#include <stdint.h>

#include <deque>

struct IMemoryManager;

class CPacketFramer {
public:
    enum { NEED_MORE = 0, BAD_LENGTH = -1, STREAM_LOST = -2 };

    CPacketFramer() = default;
    ~CPacketFramer() = default;
    CPacketFramer(const CPacketFramer&) = delete;
    CPacketFramer& operator=(const CPacketFramer&) = delete;

    // Allocates the buffer from the memory component (creator id 322); 1 on success.
    int Allocate(IMemoryManager* memory, int capacity);
    // Returns the buffer and every back-up block to the memory component.
    void Free();
    // Forgets every held byte (back-up blocks returned) and a bad-length state.
    void Clear();

    void SetLengthField(short width, int offset)
    {
        m_width = width;
        m_offset = offset;
        UpdateLimits();
    }
    void SetSecondField(short width, int offset)
    {
        m_secondWidth = width;
        m_secondOffset = offset;
        UpdateLimits();
    }
    void SetAdjust(int adjust) { m_adjust = adjust; }
    // While pinned (a packet handed out is in use), held bytes are not moved.
    void Pin(bool pinned) { m_pinned = pinned; }

    // Stores received bytes; 0 when they are not taken (no buffer, bad input, or the
    // stream can no longer be framed).
    int Append(const char* data, int length);
    // The next whole packet: its length (> 0) with *packet at its first byte, or
    // NEED_MORE, BAD_LENGTH (a length field outside what a packet can be) or
    // STREAM_LOST (bytes were lost for want of memory). The last two stay until Clear.
    int Next(const char** packet)
    {
        // the usual case, a whole packet at the front, without the slow path's checks
        if (!m_broken && m_buffer && m_used > m_headerEnd) {
            long long length = LengthOfFront();
            if (length >= m_minimum && length <= m_used && length <= m_capacity) {
                *packet = m_buffer + m_start;
                return static_cast<int>(length);
            }
        }
        return NextSlow(packet);
    }
    // Drops the packet of n bytes at the front; 1 when parsing may go on.
    int Consume(int n)
    {
        if (n <= 0 || m_used < n || !m_buffer) return 0;
        m_start += n;
        m_used -= n;
        if (m_used == 0) m_start = 0;
        return 1;
    }

    bool HasBuffer() const { return m_buffer != nullptr; }
    bool IsBroken() const { return m_broken != 0; }
    int Capacity() const { return m_capacity; }
    // Bytes held in the buffer and in back-up blocks.
    long long HeldBytes() const;
    int BackupBlocks() const { return static_cast<int>(m_backup.size()); }

private:
    struct Block {
        char* data;
        int length;
        int offset;  // bytes already moved into the buffer
    };
    static long long ReadBigEndian(const unsigned char* p, int width)
    {
        switch (width) {
        case 1: return p[0];
        case 2: return (p[0] << 8) | p[1];
        case 4: return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
        default: return 0;
        }
    }
    long long LengthOfFront() const
    {
        const unsigned char* front = reinterpret_cast<const unsigned char*>(m_buffer + m_start);
        long long length = m_width == 1 ? 0 : ReadBigEndian(front + m_offset, m_width);
        if (m_secondWidth <= 0) length += m_adjust;
        else length += ReadBigEndian(front + m_secondOffset, m_secondWidth);
        return length;
    }
    int NextSlow(const char** packet);
    void UpdateLimits();
    void Compact();
    bool Refill();

    IMemoryManager* m_memory = nullptr;
    char* m_buffer = nullptr;
    int m_capacity = 0;
    int m_start = 0;  // first held byte
    int m_used = 0;   // bytes held from m_start
    std::deque<Block> m_backup;
    short m_width = 0;
    int m_offset = 0;
    short m_secondWidth = 0;
    int m_secondOffset = 0;
    int m_adjust = 0;
    long long m_headerEnd = 0;  // more bytes than this make the fields complete
    long long m_minimum = 1;    // the shortest packet: one that holds its own fields
    int m_broken = 0;  // BAD_LENGTH or STREAM_LOST once set
    bool m_lost = false;
    bool m_pinned = false;
};
