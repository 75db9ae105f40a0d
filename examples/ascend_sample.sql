-- A small synthetic Ascend profile in the layout of the PyTorch NPU
-- profiler's database: six training steps of a 32-layer transformer on one
-- device. Compute operators run on stream 2; each step ends with an
-- hcom_allReduce on stream 3 whose HCCL tasks are listed in
-- COMMUNICATION_TASK_INFO. Every operator launch is a CANN_API call that
-- shares its connectionId with the device task it launched.
-- Build: sqlite3 ascend_sample.db ".read examples/ascend_sample.sql"

CREATE TABLE STRING_IDS (id INTEGER PRIMARY KEY, value TEXT);
INSERT INTO STRING_IDS (id, value) VALUES
  (0, 'KERNEL_AICORE'), (1, 'KERNEL_AIVEC'), (2, 'MEMCPY_ASYNC'), (3, 'EVENT_RECORD'),
  (4, 'EVENT_WAIT'), (5, 'Notify_Record'), (6, 'Notify_Wait'), (7, 'Memcpy'), (8, 'Reduce_Inline'),
  (9, 'N/A'), (10, 'AI_CORE'), (11, 'AI_VECTOR_CORE'), (12, 'COMMUNICATION'),
  (20, 'aclnnLayerNorm_LayerNormV4_LayerNormV4'), (21, 'LayerNormV4'),
  (22, 'aclnnMatmul_MatMulV2_MatMulV2'), (23, 'MatMulV2'),
  (24, 'aclnnFlashAttentionScore_FlashAttentionScore_FlashAttentionScore'), (25, 'FlashAttentionScore'),
  (26, 'aclnnAdd_Add_Add'), (27, 'Add'),
  (28, 'aclnnGelu_Gelu_Gelu'), (29, 'Gelu'),
  (30, 'aclnnEmbedding_GatherV2_GatherV2'), (31, 'GatherV2'),
  (32, 'aclnnCrossEntropyLoss_SoftmaxCrossEntropyWithLogits_SoftmaxCrossEntropyWithLogits'),
  (33, 'SoftmaxCrossEntropyWithLogits'),
  (34, 'aclnnApplyAdamW_ApplyAdamW_ApplyAdamW'), (35, 'ApplyAdamW'),
  (40, 'aclnnLayerNorm'), (41, 'aclnnMatmul'), (42, 'aclnnFlashAttentionScore'), (43, 'aclnnAdd'),
  (44, 'aclnnGelu'), (45, 'aclnnEmbedding'), (46, 'aclnnCrossEntropyLoss'), (47, 'aclnnApplyAdamW'),
  (48, 'HcclAllReduce'), (49, 'aclrtSynchronizeStream'),
  (60, 'hcom_allReduce__613_0_1'), (61, 'hcom_allReduce__613_1_1'), (62, 'hcom_allReduce__613_2_1'),
  (63, 'hcom_allReduce__613_3_1'), (64, 'hcom_allReduce__613_4_1'), (65, 'hcom_allReduce__613_5_1'),
  (66, 'hcom_allReduce_'), (67, '8761048917734427961'), (68, 'FLOAT'), (69, 'RING');

CREATE TABLE TASK (startNs INTEGER, endNs INTEGER, deviceId INTEGER, connectionId INTEGER,
  globalTaskId INTEGER, globalPid INTEGER, taskType INTEGER, contextId INTEGER, streamId INTEGER,
  taskId INTEGER, modelId INTEGER);
CREATE INDEX TaskIndex ON TASK (startNs, globalTaskId);
CREATE TABLE COMPUTE_TASK_INFO (name INTEGER, globalTaskId INTEGER PRIMARY KEY, blockDim INTEGER,
  mixBlockDim INTEGER, taskType INTEGER, opType INTEGER, inputFormats INTEGER, inputDataTypes INTEGER,
  inputShapes INTEGER, outputFormats INTEGER, outputDataTypes INTEGER, outputShapes INTEGER,
  attrInfo INTEGER);
CREATE TABLE CANN_API (startNs INTEGER, endNs INTEGER, type INTEGER, globalTid INTEGER,
  connectionId INTEGER PRIMARY KEY, name INTEGER);
CREATE TABLE COMMUNICATION_OP (opName INTEGER, startNs INTEGER, endNs INTEGER, connectionId INTEGER,
  groupName INTEGER, opId INTEGER PRIMARY KEY, relay INTEGER, retry INTEGER, dataType INTEGER,
  algType INTEGER, count NUMERIC, opType INTEGER);
CREATE TABLE COMMUNICATION_TASK_INFO (name INTEGER, globalTaskId INTEGER, taskType INTEGER,
  planeId INTEGER, groupName INTEGER, notifyId INTEGER, rdmaType INTEGER, srcRank INTEGER,
  dstRank INTEGER, transportType INTEGER, size INTEGER, dataType INTEGER, linkType INTEGER,
  opId INTEGER);
CREATE INDEX CommunicationTaskIndex ON COMMUNICATION_TASK_INFO (globalTaskId);

-- The operators of one transformer layer, in launch order, with the
-- duration of each on the device (ns).
CREATE TEMP TABLE layer_op (k INTEGER PRIMARY KEY, name INTEGER, op_type INTEGER, task_type INTEGER,
  core INTEGER, api INTEGER, dur INTEGER);
INSERT INTO layer_op VALUES
  (0, 20, 21, 1, 11, 40, 18000), (1, 22, 23, 0, 10, 41, 95000), (2, 24, 25, 0, 10, 42, 160000),
  (3, 22, 23, 0, 10, 41, 60000), (4, 26, 27, 1, 11, 43, 9000), (5, 20, 21, 1, 11, 40, 18000),
  (6, 22, 23, 0, 10, 41, 120000), (7, 28, 29, 1, 11, 44, 22000), (8, 22, 23, 0, 10, 41, 120000),
  (9, 26, 27, 1, 11, 43, 9000);

-- Every compute launch of the run: an embedding, 32 layers and a loss per
-- step, then the optimizer update after the step's all-reduce.
CREATE TEMP TABLE launch (seq INTEGER PRIMARY KEY, step INTEGER, name INTEGER, op_type INTEGER,
  task_type INTEGER, core INTEGER, api INTEGER, dur INTEGER);
WITH RECURSIVE
  steps(s) AS (SELECT 0 UNION ALL SELECT s + 1 FROM steps WHERE s < 5),
  layers(l) AS (SELECT 0 UNION ALL SELECT l + 1 FROM layers WHERE l < 31),
  plan(step, pos, name, op_type, task_type, core, api, dur) AS (
    SELECT s, 0, 30, 31, 1, 11, 45, 30000 FROM steps
    UNION ALL
    SELECT s, 1 + l * 10 + k, name, op_type, task_type, core, api, dur FROM steps, layers, layer_op
    UNION ALL
    SELECT s, 321, 32, 33, 1, 11, 46, 45000 FROM steps
    UNION ALL
    SELECT s, 400, 34, 35, 1, 11, 47, 250000 FROM steps)
INSERT INTO launch (step, name, op_type, task_type, core, api, dur)
SELECT step, name, op_type, task_type, core, api, dur FROM plan ORDER BY step, pos;

-- Steps are 400 ms apart; launches within a step are 220 us apart, the
-- host call 40 us before its task. The optimizer waits for the all-reduce.
CREATE TEMP VIEW launch_time AS
SELECT seq, step, name, op_type, task_type, core, api, dur,
       1736407000000000000 + step * 400000000 + (seq - step * 323) * 220000
         + CASE WHEN name = 34 THEN 9000000 ELSE 0 END AS start_ns,
       1000 + seq AS connection_id
FROM launch;

INSERT INTO CANN_API (startNs, endNs, type, globalTid, connectionId, name)
SELECT start_ns - 40000, start_ns - 25000, 20000, 13124711390031316, connection_id, api FROM launch_time;

INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId,
                  streamId, taskId, modelId)
SELECT start_ns, start_ns + dur, 0, connection_id, seq, 3055835, task_type, 4294967295, 2,
       seq % 65536, 4294967295
FROM launch_time;

INSERT INTO COMPUTE_TASK_INFO (name, globalTaskId, blockDim, mixBlockDim, taskType, opType,
  inputFormats, inputDataTypes, inputShapes, outputFormats, outputDataTypes, outputShapes, attrInfo)
SELECT name, seq, 24, 0, core, op_type, 9, 9, 9, 9, 9, 9, 9 FROM launch_time;

-- One all-reduce per step, after the loss: a host call, the operation and
-- its eight HCCL tasks on stream 3, which share the operation's connectionId.
CREATE TEMP VIEW allreduce AS
SELECT step, 1736407000000000000 + step * 400000000 + 322 * 220000 AS start_ns, 5000 + step AS connection_id
FROM (SELECT DISTINCT step FROM launch);

INSERT INTO CANN_API (startNs, endNs, type, globalTid, connectionId, name)
SELECT start_ns - 50000, start_ns - 20000, 20000, 13124711390031316, connection_id, 48 FROM allreduce;

INSERT INTO COMMUNICATION_OP (opName, startNs, endNs, connectionId, groupName, opId, relay, retry,
  dataType, algType, count, opType)
SELECT 60 + step, start_ns, start_ns + 8000000, connection_id, 67, step + 1, 0, 0, 68, 69, 4097000, 66
FROM allreduce;

CREATE TEMP TABLE hccl_task (k INTEGER PRIMARY KEY, task_type INTEGER, name INTEGER, offset_ns INTEGER,
  dur INTEGER);
INSERT INTO hccl_task VALUES
  (0, 5, 5, 0, 2000), (1, 6, 6, 10000, 400000), (2, 7, 7, 420000, 1500000), (3, 8, 8, 1930000, 2200000),
  (4, 5, 5, 4140000, 2000), (5, 6, 6, 4150000, 800000), (6, 7, 7, 4960000, 2900000),
  (7, 6, 6, 7870000, 120000);

INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId,
                  streamId, taskId, modelId)
SELECT a.start_ns + h.offset_ns, a.start_ns + h.offset_ns + h.dur, 0, a.connection_id,
       100000 + a.step * 8 + h.k, 3055835, 12, 4294967295, 3, 20000 + a.step * 8 + h.k, 4294967295
FROM allreduce a, hccl_task h;

INSERT INTO COMMUNICATION_TASK_INFO (name, globalTaskId, taskType, planeId, groupName, notifyId,
  rdmaType, srcRank, dstRank, transportType, size, dataType, linkType, opId)
SELECT h.name, 100000 + a.step * 8 + h.k, h.task_type, 0, 67, h.k, 0, 0, 1, 0, 4097000, 68, 0, a.step + 1
FROM allreduce a, hccl_task h;

-- A host synchronisation closes every step.
INSERT INTO CANN_API (startNs, endNs, type, globalTid, connectionId, name)
SELECT start_ns + 9500000, start_ns + 9600000, 20000, 13124711390031316, 9000 + step, 49 FROM allreduce;
