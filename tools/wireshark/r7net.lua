-- R7Net wire format for Wireshark and tshark.
--
-- Stream protocols carry frames: a 32-bit little-endian total length (the
-- four length bytes included, 4 to 104,857,600), then the payload. A frame
-- of exactly 152 bytes whose bytes 8 to 23 are the collection marker starts
-- a collection message: it holds the signed block count, and the next that
-- many frames of the same direction are the blocks. Over UDP one datagram is
-- one message, a collection's header and blocks in one datagram.
--
-- Install: copy this file into a Wireshark plugin folder (for example
-- ~/.local/lib/wireshark/plugins/), or load it for one run with
-- tshark -X lua_script:r7net.lua. Ports: preferences r7net.tcp_ports and
-- r7net.udp_ports (default 34952, the library's default port).

local r7net = Proto("r7net", "R7Net")

local MAX_FRAME = 104857600
local HEADER_LENGTH = 152
local MARKER = "3700e2499ea1ea45aae64be58094c24e"
local DEFAULT_PORT = 34952

local f = r7net.fields
f.length = ProtoField.uint32("r7net.length", "Frame length", base.DEC)
f.payload = ProtoField.bytes("r7net.payload", "Payload")
f.datagram = ProtoField.uint32("r7net.datagram", "Datagram size", base.DEC)
f.count = ProtoField.int32("r7net.collection.count", "Block count", base.DEC)
f.marker = ProtoField.bytes("r7net.collection.marker", "Collection marker")
f.reserved = ProtoField.bytes("r7net.collection.reserved", "Reserved")
f.block_index = ProtoField.uint32("r7net.block.index", "Block index", base.DEC)
f.block_length = ProtoField.uint32("r7net.block.length", "Block length", base.DEC)
f.block_data = ProtoField.bytes("r7net.block.data", "Block data")

local bad_length = ProtoExpert.new("r7net.bad_length", "Frame length out of range (4 to 104,857,600)",
                                   expert.group.MALFORMED, expert.severity.ERROR)
local short_block = ProtoExpert.new("r7net.short_block", "Block runs past the end of the datagram",
                                    expert.group.MALFORMED, expert.severity.ERROR)
r7net.experts = { bad_length, short_block }

r7net.prefs.tcp_ports = Pref.range("TCP ports", tostring(DEFAULT_PORT), "TCP ports that carry R7Net frames", 65535)
r7net.prefs.udp_ports = Pref.range("UDP ports", tostring(DEFAULT_PORT), "UDP ports that carry R7Net datagrams", 65535)
-- TLS is decoded first, and the frames inside once its key log is given.
r7net.prefs.tls_ports = Pref.range("TLS ports", "", "TCP ports whose TLS carries R7Net frames", 65535)

local udp_srcport = Field.new("udp.srcport")

-- Blocks still expected per direction of a stream, and what the first pass
-- found for each frame (later passes must not count the blocks again).
local open_collections = {}
local frame_roles = {}

function r7net.init()
    open_collections = {}
    frame_roles = {}
end

local function is_collection_header(tvb, offset, length)
    return length == HEADER_LENGTH and tvb:range(offset + 8, 16):bytes():tohex():lower() == MARKER
end

local function add_header(tree, tvb, offset)
    local count = tvb:range(offset + 4, 4):le_int()
    tree:add_le(f.count, tvb:range(offset + 4, 4))
    tree:add(f.marker, tvb:range(offset + 8, 16))
    tree:add(f.reserved, tvb:range(offset + 24, 128))
    return count
end

local function direction_of(pinfo)
    return tostring(pinfo.src) .. ":" .. pinfo.src_port .. ">" .. tostring(pinfo.dst) .. ":" .. pinfo.dst_port
end

-- What a frame is: "frame", "header" (with its count) or "block" (with its
-- index and the count), decided once, on the first pass.
local function role_of(tvb, pinfo, offset, length)
    -- TCP hands the rest of a segment over in a tvb of its own after a
    -- reassembled frame, so the offset alone does not tell frames apart.
    local key = pinfo.number .. ":" .. tvb:offset() .. ":" .. offset
    local known = frame_roles[key]
    if known then return known end
    local direction = direction_of(pinfo)
    local open = open_collections[direction]
    local role
    if open and open.left > 0 then
        role = { kind = "block", index = open.count - open.left, count = open.count }
        open.left = open.left - 1
    elseif is_collection_header(tvb, offset, length) then
        local count = tvb:range(offset + 4, 4):le_int()
        role = { kind = "header", count = count }
        open_collections[direction] = { count = count, left = count > 0 and count or 0 }
    else
        role = { kind = "frame" }
    end
    frame_roles[key] = role
    return role
end

local function dissect_frame(tvb, pinfo, tree, offset, length)
    local item = tree:add(r7net, tvb:range(offset, length))
    item:add_le(f.length, tvb:range(offset, 4))
    local role = role_of(tvb, pinfo, offset, length)
    local payload = length > 4 and tvb:range(offset + 4, length - 4) or nil
    if role.kind == "header" then
        add_header(item, tvb, offset)
        item:append_text(string.format(", collection of %d blocks", role.count))
        return string.format("Collection header, %d blocks", role.count)
    elseif role.kind == "block" then
        item:add(f.block_index, role.index)
        item:add_le(f.block_length, tvb:range(offset, 4))
        if payload then item:add(f.block_data, payload) end
        item:append_text(string.format(", block %d of %d", role.index, role.count))
        return string.format("Block %d of %d, %d bytes", role.index, role.count, length - 4)
    end
    if payload then item:add(f.payload, payload) end
    item:append_text(string.format(", frame of %d bytes", length))
    return string.format("Frame, %d bytes", length)
end

local function dissect_stream(tvb, pinfo, tree)
    local offset = 0
    local total = tvb:len()
    local notes = {}
    while offset < total do
        local available = total - offset
        if available < 4 then
            pinfo.desegment_offset = offset
            pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
            offset = total
            break
        end
        local length = tvb:range(offset, 4):le_uint()
        if length < 4 or length > MAX_FRAME then
            local item = tree:add(r7net, tvb:range(offset, available))
            item:add_le(f.length, tvb:range(offset, 4)):add_proto_expert_info(bad_length)
            notes[#notes + 1] = "Bad frame length " .. length
            offset = total
            break
        end
        if available < length then
            pinfo.desegment_offset = offset
            pinfo.desegment_len = length - available
            -- The whole buffer counts as taken, or TCP offers it to the
            -- dissector of the other port as well.
            offset = total
            break
        end
        notes[#notes + 1] = dissect_frame(tvb, pinfo, tree, offset, length)
        offset = offset + length
    end
    if #notes > 0 then
        pinfo.cols.protocol = "R7Net"
        pinfo.cols.info = table.concat(notes, "; ")
    end
    return offset
end

local function dissect_datagram(tvb, pinfo, tree)
    local size = tvb:len()
    pinfo.cols.protocol = "R7Net"
    local item = tree:add(r7net, tvb:range(0, size))
    item:add(f.datagram, size)
    if size < HEADER_LENGTH or tvb:range(0, 4):le_uint() ~= HEADER_LENGTH or
        not is_collection_header(tvb, 0, HEADER_LENGTH) then
        if size > 0 then item:add(f.payload, tvb:range(0, size)) end
        pinfo.cols.info = string.format("Datagram, %d bytes", size)
        return size
    end
    item:add_le(f.length, tvb:range(0, 4))
    local count = add_header(item, tvb, 0)
    local offset = HEADER_LENGTH
    local index = 0
    while index < count and offset + 4 <= size do
        local length = tvb:range(offset, 4):le_uint()
        if length < 4 or offset + length > size then
            item:add_le(f.block_length, tvb:range(offset, 4)):add_proto_expert_info(short_block)
            break
        end
        local block = item:add(r7net, tvb:range(offset, length), string.format("Block %d", index))
        block:add(f.block_index, index)
        block:add_le(f.block_length, tvb:range(offset, 4))
        if length > 4 then block:add(f.block_data, tvb:range(offset + 4, length - 4)) end
        offset = offset + length
        index = index + 1
    end
    pinfo.cols.info = string.format("Collection datagram, %d blocks", count)
    return size
end

function r7net.dissector(tvb, pinfo, tree)
    if udp_srcport() then return dissect_datagram(tvb, pinfo, tree) end
    return dissect_stream(tvb, pinfo, tree)
end

local registered_tcp = ""
local registered_udp = ""
local registered_tls = ""

local function register_ports()
    local tcp = DissectorTable.get("tcp.port")
    local udp = DissectorTable.get("udp.port")
    if registered_tcp ~= "" then tcp:remove(registered_tcp, r7net) end
    if registered_udp ~= "" then udp:remove(registered_udp, r7net) end
    local tls = Dissector.get("tls")
    local inside_tls = DissectorTable.get("tls.port")
    if registered_tls ~= "" then
        tcp:remove(registered_tls, tls)
        inside_tls:remove(registered_tls, r7net)
    end
    registered_tcp = r7net.prefs.tcp_ports
    registered_udp = r7net.prefs.udp_ports
    registered_tls = r7net.prefs.tls_ports
    if registered_tcp ~= "" then tcp:add(registered_tcp, r7net) end
    if registered_udp ~= "" then udp:add(registered_udp, r7net) end
    if registered_tls ~= "" then
        tcp:add(registered_tls, tls)
        inside_tls:add(registered_tls, r7net)
    end
end

function r7net.prefs_changed()
    register_ports()
end

register_ports()
