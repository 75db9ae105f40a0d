CREATE VIEW quillmoth_v_replay_body_pattern_member AS
SELECT v.occurrence_id, v.pattern_id, v.parent_occurrence_id, v.occurrence_index, v.repeat_iteration, v.domain_id,
       v.position_ordinal, v.aggregate_id, am.member_id, am.contributor_order, c.launch_id, c.cost_unit_id,
       c.event_id, c.identity, c.kind, c.duration_ns, c.start_ns, c.end_ns, c.raw_task_id, c.composition_slot_id,
       c.slot_order, c.body_id, c.task_ordinal, c.db_idx, c.device_id
FROM quillmoth_v_replay_body_pattern_position AS v
JOIN quillmoth_replay_cost_aggregate_member AS am
  ON am.aggregate_id = v.aggregate_id AND am.db_idx = v.db_idx AND am.device_id = v.device_id
JOIN quillmoth_replay_cost_member AS c
  ON c.member_id = am.member_id AND c.db_idx = am.db_idx AND c.device_id = am.device_id
