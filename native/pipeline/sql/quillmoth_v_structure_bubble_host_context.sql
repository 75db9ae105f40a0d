-- Every position, once per family seen in its bubbles, or once with a note
-- when none was.
CREATE VIEW quillmoth_v_structure_bubble_host_context AS
SELECT p.*, s.api_family, s.presence_count, s.presence_fraction_of_all_bubbles,
       s.presence_fraction_of_observable_bubbles, s.total_call_count, s.avg_calls_per_bubble,
       s.summed_distinct_api_names, s.avg_calls_per_observable_bubble, s.total_scheduled_call_us,
       s.avg_scheduled_call_us_per_bubble, s.total_scheduled_overlap_us, s.avg_scheduled_overlap_us_per_bubble,
       COALESCE(s.interpretation_note,
                'no compatible host API-family observation; inspect typed host support counts') AS interpretation_note
FROM quillmoth_structure_bubble_position AS p
LEFT JOIN quillmoth_v_structure_bubble_api_stats AS s
  ON s.db_idx = p.db_idx AND s.device_id = p.device_id AND s.view_name = p.view_name
 AND s.structural_position_id = p.structural_position_id
