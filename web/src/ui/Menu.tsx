// A menu opened from a trigger button; items run their action and close it.
import type { ReactNode } from "react";
import { Menu as AriaMenu, MenuItem as AriaMenuItem, MenuTrigger, Popover, type Key } from "react-aria-components";
import { cn } from "./cn";

export interface MenuProps {
  /** The trigger: a kit Button or any pressable element. */
  trigger: ReactNode;
  label: string;
  children: ReactNode;
  onAction?: (key: Key) => void;
  placement?: "top start" | "top end" | "bottom start" | "bottom end" | "top" | "bottom";
}

export function Menu({ trigger, label, children, onAction, placement = "bottom end" }: MenuProps) {
  return (
    <MenuTrigger>
      {trigger}
      <Popover placement={placement} offset={6} className="qm-popover">
        <AriaMenu aria-label={label} onAction={onAction} className="qm-menu">
          {children}
        </AriaMenu>
      </Popover>
    </MenuTrigger>
  );
}

export function MenuItem({
  id,
  children,
  onAction,
  isDisabled,
  destructive,
}: {
  id?: Key;
  children: ReactNode;
  onAction?: () => void;
  isDisabled?: boolean;
  destructive?: boolean;
}) {
  const text = typeof children === "string" ? children : undefined;
  return (
    <AriaMenuItem
      id={id}
      textValue={text}
      onAction={onAction}
      isDisabled={isDisabled}
      className={cn("qm-menu-item", destructive && "qm-menu-item-destructive")}
    >
      {children}
    </AriaMenuItem>
  );
}
