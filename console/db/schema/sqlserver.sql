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
    CARDNO bigint NOT NULL DEFAULT 0,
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
    CARDSERIAL bigint NOT NULL DEFAULT 0,
    TERMINALNO int NOT NULL DEFAULT 0
);
CREATE INDEX IX_TradeList_Record ON dbo.TradeList (EQUIPMENTNO, STREAMNUM, CARDNO, [DATETIME]);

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
    REFERDATE datetime NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IX_TradeGoods_Record ON dbo.TradeGoods (TERMINALNO, STREAMNUM);
