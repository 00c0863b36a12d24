-- Demo rows for the card-system database of scripts/run.sh: the equipment row of simulated
-- terminal 1 (manager 1000, serial port 1) and the accounts of the demo cards.
INSERT INTO Equipment (EQUINO, ADDR, MANAGER, PORTNUM) VALUES (501, 1, 1000, 1);
INSERT INTO AccountInfo (NUM, CARDNO, DESTROY, LEFTSUM) VALUES (1, 100044, 0, 484.77);
INSERT INTO AccountInfo (NUM, CARDNO, DESTROY, LEFTSUM) VALUES (2, 100045, 0, 97.50);
INSERT INTO AccountInfo (NUM, CARDNO, DESTROY, LEFTSUM) VALUES (3, 123456, 0, 100.00);
INSERT INTO AccountInfo (NUM, CARDNO, DESTROY, LEFTSUM) VALUES (4, 123458, 0, 0);
INSERT INTO TradeList_Temp (ACCOUNTNO, SUBFLAG) VALUES (3, 0);
