1SELECT a + b /* sum */ , c -- end
FROM t