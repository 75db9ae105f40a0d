CREATE VIEW quillmoth_v_replay_body_pattern_source_locator AS
SELECT m.occurrence_id, m.pattern_id, m.domain_id, m.position_ordinal, m.aggregate_id, m.member_id, m.event_id,
       m.identity, m.kind, m.duration_ns, s.source_ordinal, s.source_table, s.source_key, s.source_role,
       s.raw_json, m.db_idx, m.device_id
FROM quillmoth_v_replay_body_pattern_member AS m
JOIN quillmoth_event_source AS s ON s.event_id = m.event_id AND s.db_idx = m.db_idx AND s.device_id = m.device_id
