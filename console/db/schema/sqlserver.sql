-- Card-system tables the console reads and writes (SQL Server, T-SQL).
SET QUOTED_IDENTIFIER ON;

CREATE TABLE dbo.Equipment (
    EQUINO int NOT NULL PRIMARY KEY,
    ADDR int NULL,
    MANAGER int NULL,
    PORTNUM int NULL,
    NAME nvarchar(50) NOT NULL DEFAULT N''
);
CREATE INDEX IX_Equipment_Line ON dbo.Equipment (MANAGER, PORTNUM, ADDR);

CREATE TABLE dbo.AccountInfo (
    NUM int NOT NULL PRIMARY KEY,
    CARDNO bigint NULL,
    DESTROY int NOT NULL DEFAULT 0,
    LEFTSUM decimal(12, 2) NOT NULL DEFAULT 0,
    NAME nvarchar(50) NOT NULL DEFAULT N''
);
CREATE INDEX IX_AccountInfo_Card ON dbo.AccountInfo (CARDNO);

CREATE TABLE dbo.TradeList (
    ID int IDENTITY(1, 1) NOT NULL PRIMARY KEY,
    ACCOUNTNO int NULL,
    CARDNO bigint NULL,
    TRADESUM decimal(12, 2) NULL,
    EQUIPMENTNO int NULL,
    -- A type name, not a reserved word; bracketed all the same.
    [DATETIME] datetime NULL,
    STREAMNUM int NULL,
    TRADETYPE int NULL,
    OPERATOR int NULL,
    LEFTSUM decimal(12, 2) NULL,
    REFERDATE datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
    CARDTIMES int NOT NULL DEFAULT 0,
    CARDSERIAL bigint NULL,
    TERMINALNO int NULL
);
-- A trade is the record the terminal wrote: card, the card's own count, time, terminal and its
-- serial. Rows that other programs write leave the console's columns NULL and stay outside it.
CREATE UNIQUE INDEX UX_TradeList_Trade ON dbo.TradeList (CARDNO, CARDSERIAL, [DATETIME],
    TERMINALNO, STREAMNUM)
    WHERE CARDNO IS NOT NULL AND CARDSERIAL IS NOT NULL AND [DATETIME] IS NOT NULL
      AND TERMINALNO IS NOT NULL AND STREAMNUM IS NOT NULL;

CREATE TABLE dbo.TradeList_Temp (
    ACCOUNTNO int NULL,
    SUBFLAG int NOT NULL DEFAULT 0
);

CREATE TABLE dbo.TradeGoods (
    ID int IDENTITY(1, 1) NOT NULL PRIMARY KEY,
    TERMINALNO int NULL,
    EQUIPMENTNO int NOT NULL DEFAULT 0,
    STREAMNUM int NULL,
    GOODSNO int NULL,
    QUANTITY decimal(10, 2) NULL,
    RAWDATA varchar(90) NULL,
    REFERDATE datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
    ENTRYNO int NULL
);
-- One row per entry of a goods record; the record is its raw reply bytes.
CREATE UNIQUE INDEX UX_TradeGoods_Entry ON dbo.TradeGoods (TERMINALNO, STREAMNUM, RAWDATA, ENTRYNO)
    WHERE TERMINALNO IS NOT NULL AND STREAMNUM IS NOT NULL AND RAWDATA IS NOT NULL
      AND ENTRYNO IS NOT NULL;
