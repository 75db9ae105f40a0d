CREATE VIEW quillmoth_v_context_anchor AS
SELECT c.anchor_id, c.db_idx, c.device_id, c.run_id, c.step_id, c.device_work_id
FROM quillmoth_v_context_anchor_candidate c
JOIN (SELECT anchor_id, db_idx, device_id FROM quillmoth_v_context_anchor_candidate
      GROUP BY anchor_id, db_idx, device_id HAVING COUNT(DISTINCT json_array(run_id, step_id))=1) u
  ON u.anchor_id=c.anchor_id AND u.db_idx=c.db_idx AND u.device_id=c.device_id
