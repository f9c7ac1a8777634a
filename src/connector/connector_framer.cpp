/*
 * Cuts a byte stream into packets by the length fields that the packets carry. Append puts bytes
 * into one fixed buffer and, when that is full, into a queue of backup blocks. NextSlow checks the
 * length at the front and points at a complete packet in the buffer, calling Refill to bring in
 * queued bytes when it needs more. A bad length or a lost block marks the stream as broken until
 * Clear. While the buffer is pinned, its bytes are not moved.
 */
#include "connector/connector_framer.h"

#include <string.h>

#include "component/log.h"
#include "component/memory.h"
#include "connector/connector.h"

namespace {

bool IsFieldWidth(int width) { return width == 1 || width == 2 || width == 4; }

}  // namespace

int CPacketFramer::Allocate(IMemoryManager* memory, int capacity)
{
    if (!memory || capacity <= 0) return 0;
    char* buffer = static_cast<char*>(memory->Alloc(CONNECTOR_COMPONENT_ID, capacity));
    if (!buffer) return 0;
    memset(buffer, 0, capacity);
    m_memory = memory;
    m_buffer = buffer;
    m_capacity = capacity;
    m_start = m_used = 0;
    return 1;
}

void CPacketFramer::Free()
{
    Clear();
    if (m_buffer && m_memory) m_memory->Free(m_buffer);
    m_buffer = nullptr;
    m_capacity = 0;
}

void CPacketFramer::Clear()
{
    for (Block& block : m_backup)
        if (m_memory) m_memory->Free(block.data);
    m_backup.clear();
    m_start = m_used = 0;
    m_broken = 0;
    m_lost = false;
}

long long CPacketFramer::HeldBytes() const
{
    long long held = m_used;
    for (const Block& block : m_backup) held += block.length - block.offset;
    return held;
}

int CPacketFramer::Append(const char* data, int length)
{
    if (!data || length <= 0 || m_capacity <= 0 || !m_buffer) return 0;
    // A stream that can no longer be framed takes nothing more: its bytes could only pile up.
    if (m_broken) return 0;
    // New bytes may enter the buffer only while no backup block waits, or they would overtake
    // older ones. With capacity 10, start 4 and 5 bytes used, 3 new bytes force a Compact and then
    // fit; if pinned, 1 goes in and 2 go to a block.
    if (m_backup.empty()) {
        if (m_start + m_used + length > m_capacity && m_start > 0 && !m_pinned) Compact();
        int room = m_capacity - m_start - m_used;
        int take = length < room ? length : room;
        memcpy(m_buffer + m_start + m_used, data, take);
        m_used += take;
        data += take;
        length -= take;
        if (length == 0) return 1;
    }
    char* block = m_memory ? static_cast<char*>(m_memory->Alloc(CONNECTOR_COMPONENT_ID, length)) : nullptr;
    if (!block) {
        ClassLogError(this, L"Alloc Memory For Back Up Packet Fail!");
        // the bytes held so far are still framed; the stream ends after them
        m_lost = true;
        return 1;
    }
    memcpy(block, data, length);
    m_backup.push_back(Block{block, length, 0});
    return 1;
}

// For a 2-byte field at offset 0 and a second 2-byte field at offset 4, m_headerEnd and m_minimum
// both become 6.
void CPacketFramer::UpdateLimits()
{
    long long first = static_cast<long long>(m_offset) + m_width;
    long long second = static_cast<long long>(m_secondOffset) + m_secondWidth;
    m_headerEnd = first > second ? first : second;
    // a packet holds its own length fields: a shorter length would cut into them and
    // put every later packet out of step
    m_minimum = 1;
    if (m_width == 2 || m_width == 4) m_minimum = first;
    if (IsFieldWidth(m_secondWidth) && second > m_minimum) m_minimum = second;
}

int CPacketFramer::NextSlow(const char** packet)
{
    for (;;) {
        if (m_broken) return m_broken;
        if (!m_buffer) return NEED_MORE;
        long long used = m_used;
        bool complete = used > m_headerEnd;
        if (complete) {
            long long length = LengthOfFront();
            // A packet must fit whole into the buffer, because it is handed out as one contiguous
            // range.
            if (length < m_minimum || length > m_capacity) {
                m_broken = BAD_LENGTH;
                return m_broken;
            }
            if (length <= used) {
                *packet = m_buffer + m_start;
                return static_cast<int>(length);
            }
        } else if (m_used >= m_capacity) {
            // the fields end beyond the buffer: no packet can ever be cut
            m_broken = BAD_LENGTH;
            return m_broken;
        }
        // A lost block ends the stream only here, when nothing is left to refill, so complete
        // packets received before it are still returned.
        if (!Refill()) {
            if (m_lost) m_broken = STREAM_LOST;
            return m_broken ? m_broken : NEED_MORE;
        }
    }
}

void CPacketFramer::Compact()
{
    if (m_start == 0) return;
    // The two ranges can overlap, which memcpy does not allow.
    memmove(m_buffer, m_buffer + m_start, m_used);
    m_start = 0;
}

bool CPacketFramer::Refill()
{
    if (m_backup.empty() || m_pinned) return false;
    Compact();
    bool moved = false;
    while (!m_backup.empty() && m_used < m_capacity) {
        Block& block = m_backup.front();
        int left = block.length - block.offset;
        int room = m_capacity - m_used;
        int take = left < room ? left : room;
        memcpy(m_buffer + m_used, block.data + block.offset, take);
        m_used += take;
        block.offset += take;
        moved = moved || take > 0;
        if (block.offset == block.length) {
            m_memory->Free(block.data);
            m_backup.pop_front();
        }
    }
    // NextSlow goes round again only when this is true, so each round adds at least one byte and
    // the loop ends.
    return moved;
}
