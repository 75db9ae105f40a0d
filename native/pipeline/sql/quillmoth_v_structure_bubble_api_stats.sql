-- Per position and public family: how many of its bubbles saw the family
-- and how much host time its calls were scheduled for.
CREATE VIEW quillmoth_v_structure_bubble_api_stats AS
WITH bubble_population AS (
  SELECT db_idx, device_id, view_name, structural_position_id, right_node_id, right_local_node_id, right_node_symbol,
         COUNT(*) AS bubble_occurrence_count,
         SUM(CASE WHEN host_observation_status = 'supported_ordered' THEN 1 ELSE 0 END)
           AS host_observable_occurrence_count,
         ROUND(SUM(bubble_us), 3) AS total_bubble_us, ROUND(AVG(bubble_us), 3) AS avg_bubble_us,
         ROUND(MIN(bubble_us), 3) AS min_bubble_us, ROUND(MAX(bubble_us), 3) AS max_bubble_us
  FROM quillmoth_structure_bubble_occurrence
  GROUP BY db_idx, device_id, view_name, structural_position_id, right_node_id, right_local_node_id,
           right_node_symbol),
api_population AS (
  SELECT b.db_idx AS db_idx, b.device_id AS device_id, b.view_name AS view_name,
         b.structural_position_id AS structural_position_id, o.api_family AS api_family,
         COUNT(*) AS presence_count, SUM(o.call_count) AS total_call_count,
         SUM(o.distinct_api_name_count) AS summed_distinct_api_names,
         ROUND(SUM(o.scheduled_call_us), 3) AS total_scheduled_call_us,
         ROUND(SUM(o.scheduled_overlap_us), 3) AS total_scheduled_overlap_us
  FROM quillmoth_v_structure_bubble_api_occurrence AS o
  JOIN quillmoth_structure_bubble_occurrence AS b ON b.bubble_id = o.bubble_id
  GROUP BY b.db_idx, b.device_id, b.view_name, b.structural_position_id, o.api_family)
SELECT bp.*, ap.api_family, ap.presence_count,
       ROUND(ap.presence_count * 1.0 / bp.bubble_occurrence_count, 6) AS presence_fraction_of_all_bubbles,
       ROUND(ap.presence_count * 1.0 / bp.host_observable_occurrence_count, 6)
         AS presence_fraction_of_observable_bubbles,
       ROUND(bp.host_observable_occurrence_count * 1.0 / bp.bubble_occurrence_count, 6) AS host_observation_coverage,
       ap.total_call_count,
       ROUND(ap.total_call_count * 1.0 / bp.bubble_occurrence_count, 3) AS avg_calls_per_bubble,
       ap.summed_distinct_api_names,
       ROUND(ap.total_call_count * 1.0 / bp.host_observable_occurrence_count, 3) AS avg_calls_per_observable_bubble,
       ap.total_scheduled_call_us,
       ROUND(ap.total_scheduled_call_us * 1.0 / bp.bubble_occurrence_count, 3) AS avg_scheduled_call_us_per_bubble,
       ap.total_scheduled_overlap_us,
       ROUND(ap.total_scheduled_overlap_us * 1.0 / bp.bubble_occurrence_count, 3)
         AS avg_scheduled_overlap_us_per_bubble,
       'call durations may overlap; counts and scheduled durations are observations, not device-cause attribution'
         AS interpretation_note
FROM bubble_population AS bp
JOIN api_population AS ap
  ON ap.db_idx = bp.db_idx AND ap.device_id = bp.device_id AND ap.view_name = bp.view_name
 AND ap.structural_position_id = bp.structural_position_id
